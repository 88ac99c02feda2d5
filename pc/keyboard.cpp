/*
 * Latches every key's code for port 60h and, when interrupts are on, queues its BIOS word in a
 * ring buffer that peek and pop read from the oldest end.
 */
#include "pc/keyboard.h"

namespace pc {

void Keyboard::press(const Key& key, bool interrupts_enabled)
{
    // With E0 keys the prefix arrives first; port 60h then holds the make code itself.
    data_port_ = key.make_code;
    if (!interrupts_enabled)
        return;
    if (key.ctrl_break) {
        // Set before queuing, so a full queue loses the word but not the flag.
        break_flag_ = true;
        enqueue(0x0000);
        return;
    }
    if (key.bios_word != 0)
        enqueue(key.bios_word);
}

void Keyboard::release(const Key& key, bool /*interrupts_enabled*/)
{
    data_port_ = static_cast<uint8_t>(key.make_code | 0x80);
}

void Keyboard::enqueue(uint16_t word)
{
    if (count_ == QueueCapacity)
        return;
    // The next free slot, wrapped: head 13 with 4 queued gives 17 % 15 = 2.
    queue_[(head_ + count_) % QueueCapacity] = word;
    ++count_;
}

std::optional<uint16_t> Keyboard::peek() const
{
    if (count_ == 0)
        return std::nullopt;
    return queue_[head_];
}

std::optional<uint16_t> Keyboard::pop()
{
    if (count_ == 0)
        return std::nullopt;
    const uint16_t word = queue_[head_];
    head_ = (head_ + 1) % QueueCapacity;
    --count_;
    return word;
}

}  // namespace pc

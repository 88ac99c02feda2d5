// Names of a numbered series held for files that take them only once finished: a second run
// writing into the folder meanwhile gets the next number, and a run's end, however it ends,
// frees the number for the next.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "host/name_claim.h"
#include "host/safe_file.h"
#include "tests/support/support.h"

namespace {

using host::NameClaim;

TEST(NameClaim, HeldNamesAndTakenNamesAreSkippedUntilFreed)
{
    const std::string dir = testing_support::temp_dir("name_claim");
    host::OutputFolder folder;
    ASSERT_EQ(folder.open(dir), 0);
    std::ofstream(dir + "/x_0002.mkv") << "taken";
    // The link's target does not exist, so a check that followed links would take number 4 for
    // free.
    std::filesystem::create_symlink(dir + "/nowhere", dir + "/x_0004.mkv");

    // Held in an optional so that reset() can end the claim halfway through the test.
    std::optional<NameClaim> first = NameClaim::first_free(folder.fd(), "x_", ".mkv");
    EXPECT_EQ(first->name(), "x_0001.mkv");
    // Number 1 is held by first and number 2 is a file on disk, which leaves 3.
    const NameClaim second = NameClaim::first_free(folder.fd(), "x_", ".mkv");
    EXPECT_EQ(second.name(), "x_0003.mkv");
    // This claim is a temporary that dies with the statement, so number 5 is held only for the
    // comparison.
    EXPECT_EQ(NameClaim::first_free(folder.fd(), "x_", ".mkv").name(), "x_0005.mkv") << "a link counts as taken";
    EXPECT_EQ(NameClaim::first_free(folder.fd(), "y_", ".mkv").name(), "y_0001.mkv") << "another series";
    first.reset();
    EXPECT_EQ(NameClaim::first_free(folder.fd(), "x_", ".mkv").name(), "x_0001.mkv") << "freed when it goes";

    // Another folder has names of its own.
    const std::string other_dir = testing_support::temp_dir("name_claim_other");
    host::OutputFolder other;
    ASSERT_EQ(other.open(other_dir), 0);
    EXPECT_EQ(NameClaim::first_free(other.fd(), "x_", ".mkv").name(), "x_0001.mkv");
    EXPECT_EQ(std::filesystem::directory_entry(dir + "/x_0001.mkv").exists(), false) << "nothing on disk";
}

TEST(NameClaim, AnotherProcessHoldsItUntilItIsKilled)
{
    const std::string dir = testing_support::temp_dir("name_claim_process");
    host::OutputFolder folder;
    ASSERT_EQ(folder.open(dir), 0);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // Forked after the folder is opened, so the child inherits the same descriptor.
    const pid_t child = fork();
    if (child == 0) {
        const NameClaim held = NameClaim::first_free(folder.fd(), "outro_", ".mkv");
        // A failed EXPECT in the child would not reach the parent's results, so the outcome
        // travels as one byte.
        const char got = held.name() == "outro_0001.mkv" ? 'y' : 'n';
        (void)!write(ready[1], &got, 1);
        // Keeps the claim alive until the kill.
        pause();
        _exit(0);
    }
    // With the parent's write end closed, a child that dies early gives end of file here instead
    // of a read that blocks forever.
    close(ready[1]);
    char got = 0;
    // Waiting for the byte ensures the child has its claim before the parent asks for a name.
    ASSERT_EQ(read(ready[0], &got, 1), 1);
    close(ready[0]);
    EXPECT_EQ(got, 'y');
    EXPECT_EQ(NameClaim::first_free(folder.fd(), "outro_", ".mkv").name(), "outro_0002.mkv");
    // SIGKILL runs no destructors, so the number can only come free through the process ending.
    kill(child, SIGKILL);
    int status = 0;
    // Reaping the child first makes sure it is gone before number 1 is tried again.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(NameClaim::first_free(folder.fd(), "outro_", ".mkv").name(), "outro_0001.mkv");
}

}  // namespace

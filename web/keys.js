// Keys from the keyboard and the on-screen keys, passed on to the machine by their physical
// position (the event's `code`) through `pushKey`.

// The picture takes the focus for keys without the ring the keyboard's focus shows, which would
// otherwise come on load and at every click (a canvas with a tab stop matches :focus-visible),
// and without scrolling to it (a frame in an archive's page would scroll the page).
export function focusQuietly(element) {
  element.focus({ focusVisible: false, preventScroll: true });
}

// Returns what passes one keyboard event on: `keyEvent(event, down)`.
export function keyPasser(pushKey) {
  return (event, down) => {
    // Tab moves the focus on, F11 and the system key belong to the browser and the desktop.
    if (event.code === 'Tab' || event.code === 'F11' || event.metaKey || !event.code || event.isComposing)
      return;
    event.preventDefault();
    pushKey({
      code: event.code, down, repeat: event.repeat,
      shift: event.shiftKey, ctrl: event.ctrlKey, alt: event.altKey,
      caps: event.getModifierState('CapsLock'), num: event.getModifierState('NumLock'),
    });
  };
}

// The screen takes keys while it has the focus, and lets go of all of them when it loses it.
export function takeKeys(canvas, keyEvent, pushKey) {
  canvas.addEventListener('keydown', (e) => keyEvent(e, true));
  canvas.addEventListener('keyup', (e) => keyEvent(e, false));
  canvas.addEventListener('blur', () => pushKey({ releaseAll: true }));
  canvas.addEventListener('pointerdown', () => focusQuietly(canvas));
}

// A touch key is held while the finger is on it; Ctrl+C and Ctrl+Break carry their Ctrl.
export function touchKeys(pushKey) {
  for (const button of document.querySelectorAll('.touch-keys button')) {
    const code = button.dataset.code, ctrl = button.dataset.ctrl === '1';
    let held = false;
    const release = () => {
      if (held)
        pushKey({ code, down: false, ctrl });
      held = false;
    };
    button.addEventListener('pointerdown', (e) => {
      e.preventDefault();
      button.setPointerCapture?.(e.pointerId);
      held = true;
      pushKey({ code, down: true, ctrl });
    });
    button.addEventListener('pointerup', release);
    button.addEventListener('pointercancel', release);
    button.addEventListener('lostpointercapture', release);
  }
}

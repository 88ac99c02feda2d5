// The page's controls. Each is there twice, under the picture and over it in fullscreen; a
// button names its control with data-action.
import { focusQuietly } from './keys.js';

export function attachActions(actions) {
  for (const button of document.querySelectorAll('[data-action]'))
    button.addEventListener('click', () => actions[button.dataset.action]());
}

// Saves the frame's own pixels (a PNG the worker made, not the enlarged canvas) as a download
// named after the program, numbered from 1 on this visit.
export function screenshotSaver(state) {
  let shots = 0;
  return (blob) => {
    const link = document.createElement('a');
    link.href = URL.createObjectURL(blob);
    link.download = `${state.program || 'release'}_${String(++shots).padStart(4, '0')}.png`;
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 10000);
  };
}

// Sharp or whole multiples: from the address for this visit, else as last chosen here.
// `apply(scaling)` refits the picture. Returns the control's action, which switches and
// remembers the choice.
export function scalingChoice(state, fromAddress, apply) {
  const scalingNames = { sharp: 'Scaling: sharp', integer: 'Scaling: whole multiples' };
  function setScaling(scaling) {
    state.scaling = scaling;
    for (const button of document.querySelectorAll('[data-action="scaling"]'))
      button.textContent = scalingNames[scaling];
    apply();
  }
  let remembered = null;
  try {
    remembered = localStorage.getItem('scaling');
  } catch {
    // storage turned off: the choice lasts the visit
  }
  setScaling(fromAddress || (remembered === 'integer' ? 'integer' : 'sharp'));
  return () => {
    const scaling = state.scaling === 'sharp' ? 'integer' : 'sharp';
    try {
      localStorage.setItem('scaling', scaling);
    } catch {
      // as above
    }
    setScaling(scaling);
  };
}

// Fullscreen takes the room: picture, touch keys, and its own controls over the picture,
// which fade when nothing moves. Esc reaches the program only where the browser lets the
// page lock it; elsewhere it leaves fullscreen, and the page says so. Returns the control's
// action.
export function fullscreenControl(state, room, canvas) {
  const fullscreenHint = document.getElementById('fullscreen-hint');
  const StillAfterMs = 2500;
  let stillTimer = 0;
  function stirred() {
    room.classList.remove('still');
    clearTimeout(stillTimer);
    if (document.fullscreenElement)
      stillTimer = setTimeout(() => room.classList.add('still'), StillAfterMs);
  }
  room.addEventListener('pointermove', stirred);
  room.addEventListener('pointerdown', stirred);
  document.addEventListener('fullscreenchange', () => {
    if (!document.fullscreenElement) {
      navigator.keyboard?.unlock?.();
      state.keyboardLock = false;
      clearTimeout(stillTimer);
      room.classList.remove('still');
    }
  });
  if (!document.fullscreenEnabled)
    document.getElementById('fullscreen').hidden = true;
  return () => {
    if (document.fullscreenElement) {
      document.exitFullscreen();
      return;
    }
    room.requestFullscreen().then(() => {
      focusQuietly(canvas);
      stirred();
      const lock = navigator.keyboard && navigator.keyboard.lock ? navigator.keyboard.lock(['Escape']) : Promise.reject();
      return lock.then(() => {
        state.keyboardLock = true;
        fullscreenHint.textContent = 'Esc goes to the program; hold Esc to leave fullscreen.';
      }, () => {
        state.keyboardLock = false;
        fullscreenHint.textContent = 'Esc leaves fullscreen here: this browser keeps it from the program.';
      });
    }, () => {});
  };
}

// The screen as text. The machine reads its screen when the program waits for a key and the
// screen has changed: the words go to a live region, which screen readers say (all of a new
// screen, only the entry when a menu's mark moved), and the rows to the Text view, to read and
// copy. Nothing here runs per frame. In the Text view plain keys still reach the program, so a
// poem can be read on block by block; with Ctrl or Alt they are the browser's (select, copy),
// and Esc closes it.

// Returns { show({ rows, spoken }) } for the machine's news.
export function screenTextView({ stage, canvas, keyEvent, pushKey }) {
  const view = document.getElementById('screen-text');
  const reading = document.getElementById('screen-reading');
  const button = document.getElementById('text-view');
  let advance = 0;  // of the view's font's glyphs, per pixel of its size

  // As large as 80 columns and all the rows fit on the stage.
  function fitView() {
    if (view.hidden)
      return;
    if (!advance) {
      const probe = document.createElement('canvas').getContext('2d');
      probe.font = `100px ${getComputedStyle(view).fontFamily}`;
      advance = probe.measureText('M').width / 100 || 0.6;
    }
    const rows = view.textContent.split('\n');
    const cols = Math.max(80, ...rows.map((row) => row.length));
    const pad = parseFloat(getComputedStyle(view).paddingLeft) * 2;
    const size = Math.min((stage.clientWidth - pad) / (cols * advance), (stage.clientHeight - pad) / (rows.length * 1.2));
    view.style.fontSize = `${Math.max(8, Math.floor(size * 10) / 10)}px`;
  }
  new ResizeObserver(fitView).observe(stage);

  function toggle(open) {
    view.hidden = !open;
    button.setAttribute('aria-pressed', String(open));
    if (open) {
      fitView();
      view.focus();
    } else {
      canvas.focus();
    }
  }
  button.addEventListener('click', () => toggle(view.hidden));
  const plain = (e) => !e.ctrlKey && !e.altKey && !e.metaKey;
  view.addEventListener('keydown', (e) => {
    if (e.code === 'Escape' && plain(e)) {
      e.preventDefault();
      toggle(false);
    } else if (e.code === 'KeyA' && (e.ctrlKey || e.metaKey) && !e.altKey) {
      // All of the screen, not all of the page.
      e.preventDefault();
      getSelection().selectAllChildren(view);
    } else if (plain(e)) {
      keyEvent(e, true);
    }
  });
  view.addEventListener('keyup', (e) => {
    if (e.code !== 'Escape' && plain(e))
      keyEvent(e, false);
  });
  view.addEventListener('blur', () => pushKey({ releaseAll: true }));

  // The on-screen keys answer pointers. From the keyboard or a screen reader (a click with no
  // pointer behind it) each is pressed and released as a tap would.
  for (const keys of document.querySelectorAll('.touch-keys')) {
    keys.addEventListener('click', (e) => {
      const key = e.target.closest('button');
      if (!key || e.detail !== 0)
        return;
      for (const type of ['pointerdown', 'pointerup'])
        key.dispatchEvent(new PointerEvent(type, { bubbles: true, pointerId: 1 }));
    });
  }

  return {
    show({ rows, spoken }) {
      view.textContent = rows;
      fitView();
      if (!spoken)
        return;
      const lines = document.createDocumentFragment();
      for (const line of spoken.split('\n')) {
        const p = document.createElement('p');
        p.textContent = line;
        lines.append(p);
      }
      reading.replaceChildren(lines);
    },
  };
}

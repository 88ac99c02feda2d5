// The Info panel: the release's credits as its own screens give them, the font's credit, the
// screen as files (a PNG of the frame's own pixels, its text, and the art scene's formats where
// the module writes them) and an address that comes back to this screen.

const formats = {
  png: 'PNG picture',
  txt: 'text (.txt)',
  ans: 'ANSI art (.ans)',
  xb: 'XBin (.xb)',
  html: 'web page (.html)',
};
// Made by the module from the machine's screen, when it carries the art writers.
export const ArtFormats = ['ans', 'xb', 'html'];

function save(blob, name) {
  const link = document.createElement('a');
  link.href = URL.createObjectURL(blob);
  link.download = name;
  link.click();
  setTimeout(() => URL.revokeObjectURL(link.href), 10000);
}

// The address of the page at the screen `state` shows (an archive's frame stays one).
export function screenLink(state, embed) {
  // The names need no escaping (letters, digits and colons), and stay readable.
  const options = [state.screen && `at=${state.screen}`, embed && 'embed=1'].filter(Boolean);
  return `${location.origin}${location.pathname}${options.length ? `?${options.join('&')}` : ''}`;
}

// Returns { open(), rows(text), took(blob or {format, bytes}) }: took says whether what the
// worker sent was asked for here.
export function infoPanel({ state, worker, embed }) {
  const dialog = document.getElementById('info');
  const downloads = document.getElementById('downloads');
  const linkField = document.getElementById('screen-link');
  const linkStatus = document.getElementById('link-status');
  let rows = '', number = 0, waitingFor = '';
  let shots = 0;

  for (const [format, label] of Object.entries(formats)) {
    const button = document.createElement('button');
    button.type = 'button';
    button.dataset.format = format;
    button.textContent = label;
    button.hidden = ArtFormats.includes(format);
    downloads.append(button);
  }
  const name = (format) => `${state.program || 'release'}_${String(number).padStart(4, '0')}.${format}`;
  downloads.addEventListener('click', (e) => {
    const format = e.target.closest('button')?.dataset.format;
    if (!format)
      return;
    if (format === 'txt') {
      save(new Blob([rows], { type: 'text/plain;charset=utf-8' }), name('txt'));
    } else {
      waitingFor = format;
      worker.postMessage(format === 'png' ? { screenshot: true } : { artFile: format });
    }
  });

  document.getElementById('copy-link').addEventListener('click', () => {
    linkField.select();
    const done = (text) => { linkStatus.textContent = text; };
    if (navigator.clipboard?.writeText)
      navigator.clipboard.writeText(linkField.value).then(() => done('Copied.'), () => done('Copy it from the field.'));
    else
      done('Copy it from the field.');
  });
  document.getElementById('info-close').addEventListener('click', () => dialog.close());

  return {
    open() {
      number = ++shots;
      linkField.value = state.link = screenLink(state, embed);
      linkStatus.textContent = '';
      for (const button of downloads.querySelectorAll('button'))
        if (ArtFormats.includes(button.dataset.format))
          button.hidden = !state.artFiles;
      dialog.showModal();
    },
    rows(text) {
      rows = text.endsWith('\n') ? text : `${text}\n`;
    },
    took(file) {
      if (!waitingFor)
        return false;
      if (file instanceof Blob)
        save(file, name('png'));
      else
        save(new Blob([file.bytes], { type: file.format === 'html' ? 'text/html' : 'application/octet-stream' }), name(file.format));
      waitingFor = '';
      return true;
    },
  };
}

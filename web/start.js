// The page's head: checks the address and the browser and, when both will do, starts the
// machine's worker at once, so that it boots and fetches the module while the rest of the page
// is read and laid out; page.js hands it the canvas. Bundled by the build into index.html.
import { addressError, browserError } from './address.js';

const params = new URLSearchParams(location.search);
const wrong = addressError(params) || browserError();
let worker = null;
if (!wrong) {
  // The build put the worker's script just above this one as text, and the size of release.wasm.
  worker = new Worker(URL.createObjectURL(new Blob([document.getElementById('machine-side').textContent],
    { type: 'text/javascript' })));
  worker.postMessage({
    start: {
      base: document.baseURI,
      wasmBytes: Number('@RELEASE_WASM_BYTES@') || 0,
      hidden: document.hidden,
      arguments: [params.get('program') || 'release', params.get('keys') || '',
                  params.get('unpaced') === '1' ? 'unpaced' : 'paced', params.get('frame') || '0'],
    },
  });
}
window.releaseStart = { wrong, params, worker };

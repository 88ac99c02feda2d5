// The page's head: checks the address and the browser and, when both will do, starts the
// machine's worker at once and fetches the module's two files for it, so that the worker boots
// while they come and compile and while the rest of the page is read and laid out; page.js hands
// it the canvas. Bundled by the build into index.html.
import { addressError, browserError } from './address.js';
import { compileModule, fetchRuntime } from './loading.js';
import { screenKeys } from './screens.js';

const params = new URLSearchParams(location.search);
const wrong = addressError(params) || browserError();
let worker = null;
// How much of release.wasm has come, for page.js's loading bar once the page is read.
const loading = { share: 0, show: null };
// For an archive's frame: the picture and the touch keys only (set before the body is laid out).
const embed = params.get('embed') === '1';
document.documentElement.classList.toggle('embed', embed);
// Where the visitor asks for less motion, the title's flash and the closing screen's pulse wait
// for Play: the page stops on the first still screen. Tests that set their own pacing go on.
const stillStart = matchMedia('(prefers-reduced-motion: reduce)').matches && !params.has('unpaced') && !params.has('frame');
const at = params.get('at');
if (!wrong) {
  // The build put the worker's script just above this one as text, and the size of release.wasm.
  worker = new Worker(URL.createObjectURL(new Blob([document.getElementById('machine-side').textContent],
    { type: 'text/javascript' })));
  worker.postMessage({
    start: {
      hidden: document.hidden,
      pauseWhenThere: stillStart,
      // A screen named by ?at= is reached unseen at virtual time, by the keys that lead there.
      arguments: [params.get('program') || 'release', at !== null ? screenKeys(at) : params.get('keys') || '',
                  at !== null || stillStart ? 'catch-up' : params.get('unpaced') === '1' ? 'unpaced' : 'paced',
                  params.get('frame') || '0'],
    },
  });
  const compiled = compileModule(new URL('release.wasm', document.baseURI), Number('@RELEASE_WASM_BYTES@') || 0, (share) => {
    loading.share = share;
    loading.show?.(share);
  });
  const damaged = 'The program could not be loaded (release.wasm is missing or damaged): please reload the page.';
  compiled.then((module) => worker.postMessage({ compiled: module }), () => worker.postMessage({ failed: damaged }));
  fetchRuntime(new URL('release.js', document.baseURI)).then((runtime) => worker.postMessage({ runtime }),
    () => worker.postMessage({ failed: 'The program could not be downloaded (release.js): please reload the page.' }));
}
window.releaseStart = { wrong, params, worker, loading, embed, stillStart };

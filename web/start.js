// The page's head: checks the address and the browser and, when both will do, starts the
// machine's worker at once (release.js: the machine's side and the module's runtime) and the
// download of the module beside it, so that the worker boots while the module comes and while
// the rest of the page is read and laid out; the module goes to the worker whole, which
// compiles it there, and page.js hands it the canvas. Bundled by the build into index.html.
import { addressError, browserError } from './address.js';
import { fetchModule, loadedShare, workerFailure } from './loading.js';
import { screenKeys } from './screens.js';

const params = new URLSearchParams(location.search);
const wrong = addressError(params) || browserError();
// What the worker and this script say before page.js takes the news (a failure, say), kept for
// it; page.js then sets `news` and hears the rest at once.
const early = [];
// How much of release.wasm has come, for page.js's loading bar once the page is read.
const loading = { share: 0, show: null };
// For an archive's frame: the picture and the touch keys only (set before the body is laid out).
const embed = params.get('embed') === '1';
document.documentElement.classList.toggle('embed', embed);
// Where the visitor asks for less motion, the title's flash and the closing screen's pulse wait
// for Play: the page stops on the first still screen. Tests that set their own pacing go on.
const stillStart = matchMedia('(prefers-reduced-motion: reduce)').matches && !params.has('unpaced') && !params.has('frame');
const at = params.get('at');
const start = window.releaseStart = { wrong, params, worker: null, early, news: null, loading, embed, stillStart };
const tell = (news) => (start.news ? start.news(news) : early.push(news));
if (!wrong) {
  const worker = start.worker = new Worker(new URL('release.js', document.baseURI));
  worker.onmessage = ({ data }) => tell(data);
  worker.onerror = (event) => {
    event.preventDefault();
    tell({ failed: workerFailure(event) });
  };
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
  // The build wrote the size of release.wasm here, for the share when the server compresses.
  const builtBytes = Number('@RELEASE_WASM_BYTES@') || 0;
  fetchModule(new URL('release.wasm', document.baseURI), (received, length) => {
    loading.share = loadedShare(received, length, builtBytes);
    loading.show?.(loading.share);
  }).then((bytes) => worker.postMessage({ module: bytes }, [bytes.buffer]),
    () => tell({ failed: 'The program could not be loaded (release.wasm is missing or damaged): please reload the page.' }));
}

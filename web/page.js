// The page's side, once the page is read: the canvas handed to the machine's worker (which the
// head started), the picture fitted to the room, keys and controls passed on, and the worker's
// news shown. Bundled by the build into index.html.
import { attachActions, fullscreenControl, scalingChoice, screenshotSaver } from './controls.js';
import { focusQuietly, keyPasser, takeKeys, touchKeys } from './keys.js';
import { onGridNear, pictureRule } from './picture.js';
import { screenTextView } from './screen_text.js';
import { infoPanel } from './info.js';
import { screenShown } from './screens.js';

const scriptStartMs = performance.now();
const canvas = document.getElementById('screen');
const room = document.getElementById('room');
const stage = document.getElementById('stage');
const message = document.getElementById('message');
const loadingBox = document.getElementById('loading');
const loadingText = document.getElementById('loading-text');
const loadingBar = document.getElementById('loading-bar');
const playAgain = document.getElementById('play-again');
const pausedNote = document.getElementById('paused-note');

// What a test or a curious visitor can read from outside.
const state = window.releaseState = {
  phase: 'loading', program: '', frame: 0, keyWaits: 0, keyWaitFrame: 0,
  endings: [], scriptStartMs, firstFrameMs: 0, message: '', loaded: 0, scaling: 'sharp',
  keyboardLock: false, paused: false, standing: false, inView: true, caughtUp: 0, screen: '',
};
// The worker's count of the times it ran the machine on: what the page costs, for a test.
let countedSteps = null;
window.releaseSteps = () => new Promise((resolve) => {
  const worker = window.releaseStart.worker;
  if (!worker)
    resolve(0);
  countedSteps = resolve;
  worker?.postMessage({ countSteps: true });
});


function show(text) {
  message.textContent = text;
  message.hidden = !text;
}
function fail(text) {
  state.phase = 'error';
  state.message = text;
  loadingBox.hidden = true;
  show(text);
}

function start() {
  // The page's head checked the address and the browser and started the worker (start.js).
  const { wrong, params, worker, early, loading, embed, stillStart } = window.releaseStart;
  if (wrong) {
    fail(wrong);
    return;
  }
  const showLoaded = (share) => {
    state.loaded = share;
    loadingBar.value = share;
    loadingText.textContent = `Loading the release… ${Math.floor(share * 100)} %`;
  };
  loading.show = (share) => {
    if (!state.firstFrameMs)
      showLoaded(share);
  };
  if (loading.share)
    showLoaded(loading.share);

  // The canvas holds the frame as the worker draws it; the worker says when its size changes.
  let frameSize = [720, 400];
  canvas.width = 720;
  canvas.height = 400;
  const offscreen = canvas.transferControlToOffscreen();
  worker.postMessage({ canvas: offscreen }, [offscreen]);

  // The picture is placed on whole device pixels that layout holds exactly, so that no edge is
  // smoothed twice.
  function fit() {
    const ratio = window.devicePixelRatio || 1;
    const box = stage.getBoundingClientRect();
    const roomPx = [Math.floor(box.width * ratio), Math.floor(box.height * ratio)];
    const { size: [widthPx, heightPx], repeat } = pictureRule(roomPx, frameSize, state.scaling, ratio);
    const leftPx = onGridNear(Math.round(box.left * ratio + (roomPx[0] - widthPx) / 2), ratio) - box.left * ratio;
    const topPx = onGridNear(Math.round(box.top * ratio + (roomPx[1] - heightPx) / 2), ratio) - box.top * ratio;
    canvas.style.width = `${widthPx / ratio}px`;
    canvas.style.height = `${heightPx / ratio}px`;
    canvas.style.left = `${leftPx / ratio}px`;
    canvas.style.top = `${topPx / ratio}px`;
    const exact = widthPx === frameSize[0] * repeat[0] && heightPx === frameSize[1] * repeat[1];
    canvas.classList.toggle('smooth', state.scaling === 'sharp' && !exact);
    worker.postMessage({ room: roomPx, scaling: state.scaling, ratio });
  }
  new ResizeObserver(fit).observe(stage);
  // A move to a screen of another pixel density changes no CSS size: watch the density itself.
  (function watchDensity() {
    window.matchMedia(`(resolution: ${window.devicePixelRatio}dppx)`).addEventListener('change', () => {
      fit();
      watchDensity();
    }, { once: true });
  })();

  const pushKey = (key) => worker.postMessage({ key });
  const keyEvent = keyPasser(pushKey);
  const saveScreenshot = screenshotSaver(state);
  const names = { reader: 'The viewer', outro: 'The closing screen' };
  const news = (data) => {
    if ('frame' in data) {
      state.frame = data.frame;
    } else if (data.size) {
      frameSize = data.size;
      fit();
    } else if (data.firstFrameAtMs) {
      state.firstFrameMs = data.firstFrameAtMs - performance.timeOrigin;
      loadingBox.hidden = true;
      // The tab's icon only now (index.html says why).
      Object.assign(document.getElementById('icon'), { type: 'image/svg+xml', href: 'icon.svg' });
    } else if (data.screenshot) {
      if (!info.took(data.screenshot))
        saveScreenshot(data.screenshot);
    } else if (data.artFile) {
      info.took(data.artFile);
    } else if ('keyWait' in data) {
      state.keyWaits++;
      state.keyWaitFrame = data.keyWait;
    } else if ('held' in data) {
      state.phase = 'held';
      state.frame = data.held;
    } else if (data.started) {
      state.phase = 'running';
      state.program = data.started;
      state.artFiles = data.art;
      state.screen = '';
    } else if (data.ended) {
      const { name, kind, detail } = data.ended;
      state.endings.push({ program: name, kind: ['finished', 'break', 'failed'][kind], detail });
      if (kind === 2)
        fail(`${names[name]} stopped with an error (${detail}).`);
    } else if (data.screenText) {
      screenText.show(data.screenText);
      info.rows(data.screenText.rows);
      if (state.program === 'reader')
        state.screen = screenShown(data.screenText.rows, data.screenText.spoken, state.screen);
    } else if ('standing' in data) {
      state.standing = data.standing;
    } else if ('steps' in data) {
      countedSteps?.(data.steps);
    } else if (data.caughtUp) {
      state.caughtUp = data.caughtUp;
    } else if (data.paused) {
      showPaused(true, data.paused === 'still' && stillStart);
    } else if (data.failed) {
      if (state.phase !== 'error')
        fail(data.failed);
    } else if (data.waitsForReplay) {
      if (state.phase !== 'error')
        state.phase = 'ended';
      playAgain.hidden = false;
    }
  };

  const screenText = screenTextView({ stage, canvas, keyEvent, pushKey });
  takeKeys(canvas, keyEvent, pushKey);
  touchKeys(pushKey);

  // Pause freezes the machine's clock; Play goes on from the same moment.
  function showPaused(paused, why) {
    state.paused = paused;
    for (const button of document.querySelectorAll('[data-action="pause"]')) {
      button.textContent = paused ? 'Play' : 'Pause';
      button.setAttribute('aria-pressed', String(paused));
    }
    pausedNote.hidden = !paused;
    pausedNote.textContent = !paused ? ''
      : why ? 'Paused on the first still screen, as this device asks for less motion (the title flashes, the closing screen pulses): Play goes on.'
        : embed ? 'Paused: click the picture to play.' : 'Paused: Play goes on.';
  }
  const setPaused = (paused) => {
    showPaused(paused, false);
    worker.postMessage({ pause: paused });
  };
  if (embed) {
    stage.addEventListener('click', () => {
      if (state.phase === 'running')
        setPaused(!state.paused);
    });
  }
  // Out of view (scrolled away, or an archive's frame below the fold) the machine stands still
  // and costs nothing.
  new IntersectionObserver(([entry]) => {
    state.inView = entry.isIntersecting;
    worker.postMessage({ inView: entry.isIntersecting });
  }).observe(stage);

  const info = infoPanel({ state, worker, embed });
  // What the worker and the head said before start() ran comes first (start.js kept it); the
  // head's handlers pass the rest on here.
  early.forEach(news);
  window.releaseStart.news = news;
  const actions = {
    screenshot: () => worker.postMessage({ screenshot: true }),
    pause: () => setPaused(!state.paused),
    info: () => info.open(),
  };
  attachActions(actions);
  actions.scaling = scalingChoice(state, params.get('scaling'), fit);
  actions.fullscreen = fullscreenControl(state, room, canvas);

  playAgain.addEventListener('click', () => {
    playAgain.hidden = true;
    show('');
    focusQuietly(canvas);
    worker.postMessage({ replay: true });
  });

  document.addEventListener('visibilitychange', () => worker.postMessage({ visible: !document.hidden }));

  // An archive's frame leaves the focus where the visitor has it until the picture is clicked.
  if (!embed)
    focusQuietly(canvas);
}

start();
// After one visit the page plays offline and installs (sw.js keeps the site's files). The worker
// asks for the site's files itself, so it comes a while after the first frame, not beside the
// page's own download.
const OfflineAfterMs = 5000;
function offlineLater() {
  if (state.firstFrameMs)
    setTimeout(() => navigator.serviceWorker?.register('sw.js').catch(() => {}), OfflineAfterMs);
  else if (state.phase !== 'error')
    setTimeout(offlineLater, 500);
}
offlineLater();

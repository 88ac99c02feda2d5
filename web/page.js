// The page's side, once the page is read: the canvas handed to the machine's worker (which the
// head started), the picture fitted to the room, keys and controls passed on, and the worker's
// news shown. Bundled by the build into index.html.
import { attachActions, fullscreenControl, scalingChoice, screenshotSaver } from './controls.js';
import { keyPasser, takeKeys, touchKeys } from './keys.js';
import { onGridNear, pictureRule } from './picture.js';
import { screenTextView } from './screen_text.js';

const scriptStartMs = performance.now();
const canvas = document.getElementById('screen');
const room = document.getElementById('room');
const stage = document.getElementById('stage');
const message = document.getElementById('message');
const loadingBox = document.getElementById('loading');
const loadingText = document.getElementById('loading-text');
const loadingBar = document.getElementById('loading-bar');
const playAgain = document.getElementById('play-again');

// What a test or a curious visitor can read from outside.
const state = window.releaseState = {
  phase: 'loading', program: '', frame: 0, keyWaits: 0, keyWaitFrame: 0,
  endings: [], scriptStartMs, firstFrameMs: 0, message: '', loaded: 0, scaling: 'sharp',
  keyboardLock: false,
};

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
  const { wrong, params, worker, loading } = window.releaseStart;
  if (wrong) {
    fail(wrong);
    return;
  }
  const showLoaded = (share) => {
    state.loaded = share;
    loadingBar.value = share;
    loadingText.textContent = `Loading the release… ${Math.floor(share * 100)} %`;
  };
  loading.show = showLoaded;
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
  worker.onmessage = ({ data }) => {
    if ('frame' in data) {
      state.frame = data.frame;
    } else if (data.size) {
      frameSize = data.size;
      fit();
    } else if (data.firstFrameAtMs) {
      state.firstFrameMs = data.firstFrameAtMs - performance.timeOrigin;
      loadingBox.hidden = true;
    } else if (data.screenshot) {
      saveScreenshot(data.screenshot);
    } else if ('keyWait' in data) {
      state.keyWaits++;
      state.keyWaitFrame = data.keyWait;
    } else if ('held' in data) {
      state.phase = 'held';
      state.frame = data.held;
    } else if (data.started) {
      state.phase = 'running';
      state.program = data.started;
    } else if (data.ended) {
      const { name, kind, detail } = data.ended;
      state.endings.push({ program: name, kind: ['finished', 'break', 'failed'][kind], detail });
      if (kind === 2)
        fail(`${names[name]} stopped with an error (${detail}).`);
    } else if (data.screenText) {
      screenText.show(data.screenText);
    } else if (data.failed) {
      fail(data.failed);
    } else if (data.waitsForReplay) {
      if (state.phase !== 'error')
        state.phase = 'ended';
      playAgain.hidden = false;
    }
  };
  worker.onerror = (event) => {
    event.preventDefault();
    if (state.phase !== 'error')
      fail('The program stopped unexpectedly: please reload the page.');
  };

  const screenText = screenTextView({ stage, canvas, keyEvent, pushKey });
  takeKeys(canvas, keyEvent, pushKey);
  touchKeys(pushKey);

  const actions = { screenshot: () => worker.postMessage({ screenshot: true }) };
  attachActions(actions);
  actions.scaling = scalingChoice(state, params.get('scaling'), fit);
  actions.fullscreen = fullscreenControl(state, room, canvas);

  playAgain.addEventListener('click', () => {
    playAgain.hidden = true;
    show('');
    canvas.focus();
    worker.postMessage({ replay: true });
  });

  document.addEventListener('visibilitychange', () => worker.postMessage({ visible: !document.hidden }));

  canvas.focus();
}

start();

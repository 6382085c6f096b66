// The page's window: the same controls, words and job as Drovane's window, over the patch
// creator compiled to WebAssembly (drovane-engine.js), which runs in a worker so that the page
// keeps responding. The chosen files are read where they are, a slice at a time; nothing is
// uploaded. The patch goes to a file the user picks where the browser offers a save dialog,
// else it is gathered into a Blob and downloaded.
'use strict';

(function () {
  const kBusySuffix = ' - Making Patch Please Wait';
  const kNoOriginal = 'No Original map File';
  const kNoModified = 'No Moded map File';
  const kFatalError = 'Fatal Error';
  // Pieces of a downloaded patch are folded into one Blob at this size, so that the browser can
  // keep them out of the page's memory.
  const kFoldBytes = 64 << 20;

  const $ = (id) => document.getElementById(id);
  const boxes = {fromtxt: null, totxt: null};  // the chosen File of each box
  // Locked and unlocked in this order, as the window does.
  const inputs = ['fromtxt', 'totxt', 'FromCmd', 'ToCmd', 'Make'].map($);

  // What the last job found, for whoever wants to look (the tests read the memory figure).
  window.drovaneLastJob = null;

  // --- Message boxes ---------------------------------------------------------------------

  let shown = Promise.resolve();
  // Shows one modal message with an OK button; messages queue behind each other.
  function message(text) {
    shown = shown.then(() => new Promise((resolve) => {
      const dialog = $('message');
      $('message-text').textContent = text;
      dialog.addEventListener('close', () => resolve(), {once: true});
      dialog.showModal();
      $('message-ok').focus();
    }));
    return shown;
  }

  // --- File selection --------------------------------------------------------------------

  function take(box, file) {
    if (!file || $(box).disabled) return;  // a locked box takes nothing
    boxes[box] = file;
    $(box).value = file.name;
  }

  function chooser(button, input, box) {
    $(button).addEventListener('click', () => {
      $(input).value = '';
      $(input).click();
    });
    $(input).addEventListener('change', () => take(box, $(input).files[0]));
  }
  chooser('FromCmd', 'fromfile', 'fromtxt');
  chooser('ToCmd', 'tofile', 'totxt');

  // A file dropped onto a box goes into that box.
  for (const box of ['fromtxt', 'totxt']) {
    const el = $(box);
    el.addEventListener('dragover', (e) => {
      if (!e.dataTransfer.types.includes('Files')) return;
      e.preventDefault();
      e.dataTransfer.dropEffect = el.disabled ? 'none' : 'copy';
      el.classList.add('over');
    });
    el.addEventListener('dragleave', () => el.classList.remove('over'));
    el.addEventListener('drop', (e) => {
      e.preventDefault();
      el.classList.remove('over');
      take(box, e.dataTransfer.files[0]);
    });
  }
  // A file dropped anywhere else is not opened by the browser in place of the page.
  window.addEventListener('dragover', (e) => e.preventDefault());
  window.addEventListener('drop', (e) => e.preventDefault());

  // --- Where the patch goes --------------------------------------------------------------

  // A file the user picks in the browser's save dialog; its writes reach the file only when it
  // is closed, so a patch that fails leaves nothing half written there.
  async function pickedFile(name) {
    let handle;
    try {
      handle = await window.showSaveFilePicker({suggestedName: name});
    } catch (e) {
      if (e && e.name === 'AbortError') return null;  // cancelled
      throw e;
    }
    const writable = await handle.createWritable();
    let pending = Promise.resolve();
    return {
      write(position, data) {
        pending = pending.then(() => writable.write({type: 'write', position, data}));
      },
      async finish() {
        await pending;
        await writable.close();
      },
      async discard() {
        await pending.catch(() => {});
        await writable.abort();
      },
    };
  }

  // The patch gathered into a Blob, downloaded when complete.
  function download(name) {
    let blob = new Blob([]);
    let parts = [];
    let held = 0;
    return {
      write(position, data) {
        parts.push(data);
        held += data.byteLength;
        if (held >= kFoldBytes) {
          blob = new Blob([blob, ...parts]);
          parts = [];
          held = 0;
        }
      },
      async finish() {
        blob = new Blob([blob, ...parts], {type: 'application/octet-stream'});
        parts = [];
        const a = document.createElement('a');
        a.href = URL.createObjectURL(blob);
        a.download = name;
        document.body.appendChild(a);
        a.click();
        a.remove();
        setTimeout(() => URL.revokeObjectURL(a.href), 60000);
      },
      async discard() {
        parts = [];
        blob = null;
      },
    };
  }

  // --- The job ---------------------------------------------------------------------------

  let workerSource = null;
  function startWorker() {
    // The engine is the body of a function, so the page starts it from a Blob: that works from
    // disk too, where a worker script may not be loaded by its address.
    if (!workerSource) {
      workerSource = URL.createObjectURL(
          new Blob(['(' + DrovaneWorkerMain.toString() + ')();'], {type: 'text/javascript'}));
    }
    return new Worker(workerSource);
  }

  function setLocked(locked) {
    for (const el of inputs) el.disabled = locked;
    document.querySelector('.form').setAttribute('aria-busy', String(locked));
  }

  function showProgress(fraction) {
    const bar = $('progress');
    if (fraction === null) {
      bar.hidden = true;
      bar.value = 0;
    } else {
      bar.hidden = false;
      bar.value = fraction;
    }
  }

  // Runs one job in a worker of its own: the outcome and message the engine gives, or a fatal
  // stop when the worker itself fails.
  function runJob(original, modified, sink) {
    return new Promise((resolve) => {
      const worker = startWorker();
      let failed = false;
      const end = (result) => {
        worker.terminate();
        resolve(result);
      };
      worker.onmessage = (e) => {
        const m = e.data;
        switch (m.type) {
          case 'chunk':
            try {
              sink.write(m.position, m.data);
            } catch (err) {
              failed = true;
            }
            break;
          case 'progress': showProgress(m.fraction); break;
          case 'done': end({outcome: failed ? 1 : m.outcome, message: m.message,
                            memory: m.memory, writeFailed: failed}); break;
        }
      };
      worker.onerror = (e) => {
        e.preventDefault();
        end({outcome: 2, message: kFatalError, memory: null});
      };
      worker.postMessage({type: 'job', original, modified});
    });
  }

  async function make() {
    const original = boxes.fromtxt;
    const modified = boxes.totxt;
    if (!original) await message(kNoOriginal);
    if (!modified) await message(kNoModified);
    if (!original || !modified) return;

    const name = modified.name + '.ppf';
    let sink;
    try {
      sink = window.showSaveFilePicker ? await pickedFile(name) : download(name);
    } catch (e) {
      await message('The patch was not made: the patch file could not be written.\n\n' +
                    'Patch file: ' + name);
      return;
    }
    if (!sink) return;

    setLocked(true);
    document.title += kBusySuffix;
    $('caption').textContent = document.title;
    showProgress(0);
    const result = await runJob(original, modified, sink);
    try {
      if (result.outcome === 0) await sink.finish();
      else await sink.discard();
    } catch (e) {
      result.outcome = 1;
      result.message = 'The patch was not made: the patch file could not be written.\n\n' +
                       'Patch file: ' + name;
    }
    window.drovaneLastJob = {outcome: result.outcome, memory: result.memory};
    showProgress(null);
    setLocked(false);
    document.title = document.title.split(kBusySuffix).join('');
    $('caption').textContent = document.title;
    if (result.writeFailed && result.outcome !== 0) {
      result.message = 'The patch was not made: the patch file could not be written.\n\n' +
                       'Patch file: ' + name;
    }
    if (result.message) await message(result.message);
  }

  $('Make').addEventListener('click', () => { make(); });
})();

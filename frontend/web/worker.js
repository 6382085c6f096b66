// The worker's side of the page: the chosen files as the library's file layer sees them
// (file_web.cpp calls DrovaneFiles), and the one message it takes, a job. It runs inside the
// compiled module, so the module's own names (HEAPU8, wasmMemory, ccall) are in reach.
//
// Messages to the page: {type: 'begin'}, then {type: 'chunk', position, data} for each piece
// of the patch in order, {type: 'progress', fraction} now and then, and at the end
// {type: 'end'} (the patch is whole) or {type: 'discard'} (it is not, and must not be kept),
// followed by {type: 'done', outcome, message, memory}.

var DrovaneFiles = {
  reader: null,
  names: {},      // registered name -> {file, index}
  handles: [],    // open handle -> {file} or {output, written}

  register: function(name, file, index) {
    this.names[name] = {file: file, index: index};
  },
  identity: function(path) {
    var entry = this.names[path];
    return entry ? entry.index : -1;
  },
  slot: function(value) {
    this.handles.push(value);
    return this.handles.length - 1;
  },
  open: function(path) {
    var entry = this.names[path];
    return entry ? this.slot({file: entry.file}) : -1;
  },
  size: function(handle) {
    var h = this.handles[handle];
    return h && h.file ? h.file.size : -1;
  },
  read: function(handle, offset, buffer, n) {
    var h = this.handles[handle];
    if (!h || !h.file) return -1;
    if (offset >= h.file.size) return 0;
    try {
      if (!this.reader) this.reader = new FileReaderSync();
      var bytes = this.reader.readAsArrayBuffer(h.file.slice(offset, offset + n));
      HEAPU8.set(new Uint8Array(bytes), buffer);
      return bytes.byteLength;
    } catch (e) {
      return -1;  // the file was changed, moved or deleted since it was chosen
    }
  },
  write: function(handle, offset, buffer, n) {
    var h = this.handles[handle];
    // The patch is written front to back; anything else would be a fault of ours.
    if (!h || !h.output || offset !== h.written) return -1;
    var data = HEAPU8.slice(buffer, buffer + n);
    postMessage({type: 'chunk', position: offset, data: data.buffer}, [data.buffer]);
    h.written += n;
    return n;
  },
  close: function(handle) {
    this.handles[handle] = null;
  },
  create: function(path) {
    postMessage({type: 'begin'});
    return this.slot({output: path, written: 0});
  },
  finish: function(path) {
    postMessage({type: 'end'});
    return 0;
  },
  discard: function(path) {
    postMessage({type: 'discard'});
  },
  progress: function(done, total) {
    postMessage({type: 'progress', fraction: total > 0 ? done / total : 0});
  },
};

var drovaneReady = new Promise(function(resolve) {
  if (runtimeInitialized) resolve();
  else Module['onRuntimeInitialized'] = resolve;
});

self.onmessage = function(event) {
  var job = event.data;
  if (!job || job.type !== 'job') return;
  drovaneReady.then(function() {
    DrovaneFiles.register('/original/' + job.original.name, job.original, 0);
    DrovaneFiles.register('/modified/' + job.modified.name, job.modified, 1);
    var outcome = ccall('drovane_job', 'number',
                        ['string', 'string', 'string', 'string', 'string'],
                        ['/original/' + job.original.name, '/modified/' + job.modified.name,
                         '/patch/' + job.modified.name + '.ppf', job.original.name,
                         job.modified.name]);
    var message = UTF8ToString(ccall('drovane_job_message', 'number', [], []));
    postMessage({type: 'done', outcome: outcome, message: message,
                 memory: wasmMemory.buffer.byteLength});
  });
};

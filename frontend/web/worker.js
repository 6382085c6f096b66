// The worker's side of the page: the chosen files as the library's file layer sees them
// (file_web.cpp calls DrovaneFiles), and the one message it takes, a job. It runs inside the
// compiled module, so the module's own names (HEAPU8, wasmMemory, ccall) are in reach.
//
// Messages to the page: {type: 'begin'}, then {type: 'chunk', position, data} for each piece
// of the patch in order, {type: 'progress', fraction} now and then, and at the end
// {type: 'end'} (the patch is whole) or {type: 'discard'} (it is not, and must not be kept),
// followed by {type: 'done', outcome, message, memory}.

var DrovaneFiles = {
  kBlock: 16 * 1024 * 1024,
  kLargeRead: 1024 * 1024,
  kSmallBlock: 64 * 1024,
  reader: null,
  names: {},      // registered name -> {file, index}
  handles: [],    // open handle -> {file} or {output, written}

  register: function(name, file, index) {
    this.names[name] = {file: file, index: index, blocks: []};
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
    return entry ? this.slot({file: entry.file, entry: entry}) : -1;
  },
  size: function(handle) {
    var h = this.handles[handle];
    return h && h.file ? h.file.size : -1;
  },
  // Each read of a slice costs the browser a round trip of a millisecond or more, and its
  // throughput grows with the slice's size up to about 16 MiB. So the search's windows are read
  // as parts of larger blocks, of which each file keeps the last two, and the records' few bytes
  // (fetched in ascending order, a batch of runs behind the search) through a block of their
  // own that grows while they come close together and is small again after a jump. All of it
  // lives in JavaScript, outside the module's memory.
  read: function(handle, offset, buffer, n) {
    var h = this.handles[handle];
    if (!h || !h.file) return -1;
    var file = h.file;
    if (offset >= file.size) return 0;
    var entry = h.entry;
    var held = entry.record ? entry.blocks.concat([entry.record]) : entry.blocks;
    for (var i = 0; i < held.length; i++) {
      var b = held[i];
      if (offset >= b.start && offset < b.start + b.bytes.length &&
          (offset + n <= b.start + b.bytes.length || n >= DrovaneFiles.kLargeRead)) {
        return this.copy(b, offset, buffer, n);
      }
    }
    try {
      if (!this.reader) this.reader = new FileReaderSync();
      var block;
      if (n < DrovaneFiles.kLargeRead) {
        var last = entry.record;
        var near = last && offset >= last.start &&
                   offset - (last.start + last.bytes.length) < last.bytes.length;
        var span = near ? Math.min(2 * last.bytes.length, DrovaneFiles.kBlock)
                        : DrovaneFiles.kSmallBlock;
        block = {start: offset, bytes: this.slice(file, offset, Math.max(span, n))};
        entry.record = block;
      } else {
        var start = offset - offset % DrovaneFiles.kBlock;
        block = {start: start, bytes: this.slice(file, start, DrovaneFiles.kBlock)};
        entry.blocks.unshift(block);
        entry.blocks.length = Math.min(entry.blocks.length, 2);
      }
      return this.copy(block, offset, buffer, n);
    } catch (e) {
      return -1;  // the file was changed, moved or deleted since it was chosen
    }
  },
  slice: function(file, start, n) {
    return new Uint8Array(this.reader.readAsArrayBuffer(file.slice(start, start + n)));
  },
  // Copies what `block` holds of [offset, offset + n) to the module's memory: the count, 0 when
  // it holds nothing there (the file ended early).
  copy: function(block, offset, buffer, n) {
    var from = offset - block.start;
    var take = Math.min(n, block.bytes.length - from);
    if (take <= 0) return 0;
    HEAPU8.set(block.bytes.subarray(from, from + take), buffer);
    return take;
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

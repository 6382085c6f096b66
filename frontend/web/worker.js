// The worker's side of the page: the chosen files as the library's file layer sees them
// (file_web.cpp calls DrovaneFiles), and the one message it takes, a job. It runs inside the
// compiled module, so the module's own names (HEAPU8, wasmMemory, ccall) are in reach.
//
// Messages to the page: {type: 'begin'}, then {type: 'chunk', position, data} for each piece
// of the patch in order, {type: 'progress', fraction} now and then, and at the end
// {type: 'end'} (the patch is whole) or {type: 'discard'} (it is not, and must not be kept),
// followed by {type: 'done', outcome, message, memory}.

var DrovaneFiles = {
  kBlock: 8 * 1024 * 1024,     // the search's windows are read as parts of blocks this large
  kLargeRead: 1024 * 1024,     // a read this large is the search's; smaller ones a record's
  kAhead: 3,                   // blocks fetched ahead of the one read
  kSmallBlock: 64 * 1024,      // the records' block after a jump
  names: {},      // registered name -> {file, index, blocks and recordBlocks (see block)}
  handles: [],    // open handle -> {file} or {output, written}

  register: function(name, file, index) {
    this.names[name] = {file: file, index: index, blocks: new Map(), recordBlocks: new Map()};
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
  // Nearly all of a job's time goes to the browser handing over the files' bytes. A slice
  // costs a round trip of a millisecond or more, one slice at a time comes at about 350 MB/s,
  // and several on their way side by side at twice that or more. So the search's windows are
  // read as parts of larger blocks, each fetched while the module still compares the ones
  // before it (the module waits in drovane_file_read, file_web.cpp), and the records' few bytes
  // (fetched in ascending order, a batch of runs behind the search) through a block of their own
  // that grows while they come close together and is small again after a jump, and is read like
  // the windows once it has grown to a block's size. The blocks live in JavaScript, outside the
  // module's memory: at most 2 (kAhead + 1) of kBlock bytes a file.
  read: async function(handle, offset, buffer, n) {
    var h = this.handles[handle];
    if (!h || !h.file) return -1;
    var file = h.file;
    if (offset >= file.size) return 0;
    var entry = h.entry;
    var K = DrovaneFiles.kBlock;
    try {
      if (n >= DrovaneFiles.kLargeRead) {
        return this.copy(await this.block(entry.blocks, file, offset), offset, buffer, n);
      }
      var last = entry.record;
      if (last && offset >= last.start && offset + n <= last.start + last.bytes.length) {
        return this.copy(last, offset, buffer, n);
      }
      var near = last && offset >= last.start &&
                 offset - (last.start + last.bytes.length) < last.bytes.length;
      if (near && last.bytes.length >= K) {
        // Records all along the file: from here on they are read like the search's windows.
        entry.record = await this.block(entry.recordBlocks, file, offset);
      } else {
        var span = Math.max(n, near ? 2 * last.bytes.length : DrovaneFiles.kSmallBlock);
        entry.record = {start: offset,
                        bytes: new Uint8Array(await file.slice(offset, offset + span).arrayBuffer())};
      }
      return this.copy(entry.record, offset, buffer, n);
    } catch (e) {
      return -1;  // the file was changed, moved or deleted since it was chosen
    }
  },
  // The block of `file` that holds `offset`, from `blocks` (start -> bytes on their way). This
  // block and the next few are fetched at once: the browser fetches slices side by side much
  // faster than one after the other. Blocks before it are given up.
  block: async function(blocks, file, offset) {
    var K = DrovaneFiles.kBlock;
    var start = offset - offset % K;
    for (var k = 0; k <= DrovaneFiles.kAhead; k++) {
      var at = start + k * K;
      if (at < file.size && !blocks.has(at)) blocks.set(at, file.slice(at, at + K).arrayBuffer());
    }
    for (var key of blocks.keys()) {
      if (key < start) blocks.delete(key);
    }
    return {start: start, bytes: new Uint8Array(await blocks.get(start))};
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
  drovaneReady.then(async function() {
    DrovaneFiles.register('/original/' + job.original.name, job.original, 0);
    DrovaneFiles.register('/modified/' + job.modified.name, job.modified, 1);
    var outcome = await ccall('drovane_job', 'number',
                              ['string', 'string', 'string', 'string', 'string'],
                              ['/original/' + job.original.name, '/modified/' + job.modified.name,
                               '/patch/' + job.modified.name + '.ppf', job.original.name,
                               job.modified.name], {async: true});
    var message = UTF8ToString(ccall('drovane_job_message', 'number', [], []));
    postMessage({type: 'done', outcome: outcome, message: message,
                 memory: wasmMemory.buffer.byteLength});
  });
};

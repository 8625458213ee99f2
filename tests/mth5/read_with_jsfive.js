// Reads an HDF5 file with jsfive (pure JavaScript, no libhdf5) and prints, as JSON, every
// group and dataset with its attributes and, for datasets of numbers, its values.
// usage: node read_with_jsfive.js FILE.h5   (NODE_PATH names the node_modules holding jsfive)
'use strict';
const fs = require('fs');
const hdf5 = require('jsfive');

const bytes = fs.readFileSync(process.argv[2]);
const file = new hdf5.File(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength), process.argv[2]);
const out = {};

function plain(value) {
  if (typeof value === 'bigint') return Number(value);
  if (ArrayBuffer.isView(value)) return Array.from(value, plain);
  if (Array.isArray(value)) return value.map(plain);
  return value;
}

function attributes(object) {
  const attrs = {};
  for (const [key, value] of Object.entries(object.attrs)) attrs[key] = plain(value);
  return attrs;
}

function visit(group, path) {
  for (const key of group.keys) {
    const name = path + '/' + key;
    try {
      const object = group.get(key);
      if (object instanceof hdf5.Group) {
        out[name] = {kind: 'group', attrs: attributes(object)};
        visit(object, name);
      } else {
        const entry = {kind: 'dataset', attrs: attributes(object)};
        entry.values = plain(object.value);
        out[name] = entry;
      }
    } catch (error) {
      out[name] = {kind: 'unreadable', error: String(error)};
    }
  }
}

out['/'] = {kind: 'group', attrs: attributes(file)};
visit(file, '');
process.stdout.write(JSON.stringify(out));

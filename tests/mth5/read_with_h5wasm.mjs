// Reads an HDF5 file with h5wasm (the HDF5 library of another generation, compiled to
// WebAssembly) and prints, as JSON, every group and dataset with its attributes (object
// references as the path they reach) and its values (compound rows without their reference
// columns, which h5wasm does not read). With TAG, it then appends to the file, as a later
// program would: a group under /Experiment/Reports named TAG with an attribute, and the
// attribute TAG on the first group and the first dataset that it finds below `Stations`.
// usage: node read_with_h5wasm.mjs PACKAGE_DIR FILE.h5 [TAG]
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const [packageDir, file, tag] = process.argv.slice(2);
const h5wasm = await import(pathToFileURL(path.join(packageDir, 'dist', 'node', 'hdf5_hl.js')).href);
await h5wasm.ready;

function plain(f, value) {
  if (value instanceof h5wasm.Reference) {
    const target = f.dereference(value);
    return target ? {ref: target.path} : {ref: null};
  }
  if (typeof value === 'bigint') return Number(value);
  if (ArrayBuffer.isView(value)) return Array.from(value, (v) => plain(f, v));
  if (Array.isArray(value)) return value.map((v) => plain(f, v));
  return value;
}

function attributes(f, object) {
  const attrs = {};
  for (const [key, attr] of Object.entries(object.attrs)) {
    const value = attr.dtype === 'Reference' ? attr.value : attr.json_value;
    // A scalar reference comes as a list of one.
    attrs[key] = plain(f, attr.dtype === 'Reference' && attr.shape.length === 0 ? value[0] : value);
  }
  return attrs;
}

function read(f) {
  const out = {};
  const visit = (group, where) => {
    for (const key of group.keys()) {
      const name = where + '/' + key;
      const object = group.get(key);
      if (object instanceof h5wasm.Group) {
        out[name] = {kind: 'group', attrs: attributes(f, object)};
        visit(object, name);
      } else if (object instanceof h5wasm.Dataset) {
        const entry = {kind: 'dataset', attrs: attributes(f, object), shape: object.shape};
        const compound = object.metadata.compound_type;
        if (compound) {
          const columns = compound.members.map((m) => m.name);
          const references = new Set(compound.members.filter((m) => m.type === 7).map((m) => m.name));
          entry.rows = object.shape[0] === 0 ? [] : object.json_value.map((row) =>
            Object.fromEntries(row.map((v, i) => [columns[i], v]).filter(([c]) => !references.has(c))));
        } else {
          entry.values = object.shape.reduce((a, b) => a * b, 1) === 0 ? [] : plain(f, object.json_value);
        }
        out[name] = entry;
      }
    }
  };
  out['/'] = {kind: 'group', attrs: attributes(f, f)};
  visit(f, '');
  return out;
}

const f = new h5wasm.File(file, 'r');
const objects = read(f);
f.close();

if (tag) {
  const a = new h5wasm.File(file, 'a');
  const reports = a.get('Experiment/Reports');
  reports.create_group(tag);
  a.get('Experiment/Reports/' + tag).create_attribute('written_by', tag);
  const first = (group, kind) => {
    for (const key of group.keys()) {
      const object = group.get(key);
      if (object instanceof kind) return object;
      if (object instanceof h5wasm.Group) {
        const found = first(object, kind);
        if (found) return found;
      }
    }
    return null;
  };
  const surveys = a.get('Experiment/Surveys');
  const survey = surveys.get(surveys.keys()[0]);
  const stations = survey.get('Stations');
  const station = stations.get(stations.keys()[0]);
  station.create_attribute(tag, 'appended to the station');
  first(station, h5wasm.Dataset).create_attribute(tag, 'appended to a channel');
  a.flush();
  a.close();
}
process.stdout.write(JSON.stringify(objects));

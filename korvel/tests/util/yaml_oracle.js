// js-yaml (core schema) reading YAML texts for the differential tests of our YAML reader.
// Usage: node yaml_oracle.js <js-yaml dir> <input.json>
//   input.json: an array of texts, or {"files": [paths]} (read as UTF-8).
// Prints one array: per input {"ok": [document, ...]} or {"error": "message"}.
// Tags on mappings and sequences (OpenCV's !!opencv-matrix, local !tags) are read past as our
// reader does; a tagged scalar stays unknown to js-yaml, so those inputs are not compared.
const fs = require('fs');
const yaml = require(process.argv[2]);
const passThrough = (prefix, kind) =>
  new yaml.Type(prefix, { kind, multi: true, construct: (data) => data });
const schema = yaml.CORE_SCHEMA.extend([
  passThrough('tag:yaml.org,2002:', 'mapping'), passThrough('tag:yaml.org,2002:', 'sequence'),
  passThrough('!', 'mapping'), passThrough('!', 'sequence'),
]);
const input = JSON.parse(fs.readFileSync(process.argv[3], 'utf8'));
const texts = Array.isArray(input) ? input : input.files.map((f) => fs.readFileSync(f, 'utf8'));
const out = texts.map((t) => {
  try {
    const docs = yaml.loadAll(t, null, { schema });
    JSON.stringify(docs);  // an alias inside its own anchor makes a cycle: counted as a refusal
    return { ok: docs };
  } catch (e) {
    return { error: String(e.message).split('\n')[0] };
  }
});
// A lone surrogate (a "\\ud800" escape) is no Unicode text: written as U+FFFD so any JSON reader takes it.
process.stdout.write(JSON.stringify(out).replace(
  /\\ud[89ab][0-9a-f]{2}(?!\\ud[c-f][0-9a-f]{2})|(?<!\\ud[89ab][0-9a-f]{2})\\ud[c-f][0-9a-f]{2}/g, '\\ufffd'));

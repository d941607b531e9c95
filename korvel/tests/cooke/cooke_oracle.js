// An independent reading of Cooke /i YAML files for the tests: js-yaml with the core schema, the
// records split at blank lines, tick totals, sample times and calibrations computed here.
// Usage: node cooke_oracle.js <js-yaml dir> <file> [documents]
//   documents: print every document as JSON (one array), nothing else.
const fs = require('fs');
const yaml = require(process.argv[2]);
const text = fs.readFileSync(process.argv[3], 'utf8');
const docs = [];
for (const piece of text.split('\n\n')) {
  if (piece.trim() === '') continue;
  for (const d of yaml.loadAll(piece, null, { schema: yaml.CORE_SCHEMA })) docs.push(d);
}
if (process.argv[4] === 'documents') {
  process.stdout.write(JSON.stringify(docs));
  process.exit(0);
}
const sensors = {
  'rt.temporal.lens.gyro.raw': { cal: 'rt.header.lens.cal.gyro', width: 7 },
  'rt.temporal.lens.accelerometer.raw': { cal: 'rt.header.lens.cal.accelerometer', width: 4 },
  'rt.temporal.lens.magnetometer.raw': { cal: 'rt.header.lens.cal.magnetometer', width: 4 },
};
const cals = {};
const state = {};
const out = [];
const pad = (n) => (n < 10 && n >= 0 ? '0' : '') + n;
for (const r of docs) {
  const type = r.RecordType;
  for (const [name, s] of Object.entries(sensors)) {
    if (type === s.cal) cals[name] = [r.Row_1, r.Row_2, r.Row_3].map((row) => {
      const full = row.slice();
      while (full.length < s.width) full.push(0);
      return full;
    });
  }
  const s = sensors[type];
  if (!s) continue;
  const st = state[type] || (state[type] = { last: 0, total: 0 });
  const before = st.total;
  const ts = r.Timestamp;
  st.total += ts >= st.last ? ts - st.last : ts - st.last + 65535;
  st.last = ts;
  const vals = Array.isArray(r.Datavals) ? r.Datavals : [r.Datavals];
  const n = vals.length;
  const step = (st.total - before) / n;
  const c = cals[type];
  const tc = r.Timecode;
  out.push({
    type,
    timecode: [tc.hh, tc.mm, tc.ss, tc.ff].map(pad).join(':'),
    t: vals.map((_, i) => (st.total - (n - 1 - i) * step) / 150000),
    v: vals.map(({ X: x, Y: y, Z: z }) => {
      if (!c) return [x, y, z];
      return c.map((g) => s.width === 7
        ? g[0] * x + g[1] * y + g[2] * z + g[3] * x * x + g[4] * y * y + g[5] * z * z + g[6]
        : g[0] * x + g[1] * y + g[2] * z + g[3]);
    }),
  });
}
process.stdout.write(JSON.stringify(out));

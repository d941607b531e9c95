// Encodes Insta360 extra-metadata messages with protobufjs and prints, per message, the bytes
// (hex) and the JSON form of what protobufjs decodes from them: its toObject with every field,
// enumerations by name and 64-bit integers as decimal strings, then bytes written as lower-case
// hex and enumeration list elements without a name left out; JSON.stringify writes non-finite
// numbers as null. Usage: node protobuf_oracle.js <node_modules> <proto>
const [modules, protoPath] = process.argv.slice(2);
const protobuf = require(modules + '/protobufjs');
const root = new protobuf.Root().loadSync(protoPath, { keepCase: true });
const M = root.lookupType('ExtraMetadata');
const enc = (obj) => Buffer.from(M.encode(M.fromObject(obj)).finish());

const samples = [];
samples.push(enc({
  serial_number: 'IXSE42', camera_type: 'Insta360 X3', fw_version: 'v1.0.4', offset: '2_1.5_-3e2_0.25',
  creation_time: '18446744073709551615', export_time: '1', file_size: '9007199254740993', total_time: 4294967295,
  gps: Buffer.from([0, 0xab, 0x10]), gyro: Buffer.from([1, 2, 3]),
  user_options: { filter: 'f', euler: Buffer.from([0xff]), rm_purple: true, logo_type: 2, offset_convert_states: [3, 9, 0] },
  hdr_state: 7, trigger_source: 2, dimension: { x: 5760, y: -2880 }, frame_rate: -30,
  thumbnail_gyro_index: { index: -1, timestamp: '-9223372036854775808' },
  first_frame_timestamp: '-123456789012', rolling_shutter_time: NaN, gyro_timestamp: -Infinity, is_has_gyro_timestamp: true,
  file_group_info: { type: 17, index: 3, identify: 'grp', total: 4294967295 },
  window_crop_info: { src_width: 1, src_height: 2, dst_width: 3, dst_height: 4 },
  gps_sources: [2, 5, 0], first_gps_timestamp: '-1', recycle_time: '123', fov_type: 12, fov: 170.25, distance: -0.5,
  media_data_rotate_angel: 2, photo_rot: [1.5, NaN, -0, 3.4028234663852886e38], audio_mode: -5, is_raw_gyro: true,
  gyro_cfg_info: { acc_range: 16, gyro_range: 2000 }, pts_type: 2147483647, raw_capture_type: -2147483648,
}));
// Fields out of order; single (unpacked) repeats joined to packed runs. (protobufjs replaces a
// sub-message sent twice instead of merging it, so none occurs twice here.)
const tail = enc({ gps_sources: [0, 1] });
const single = Buffer.from([0x98, 0x02, 0x02]);  // field 35, wire 0, value 2
const rot = Buffer.from([0xe5, 0x03, 0x00, 0x00, 0x20, 0x40]);  // field 60, wire 5, 2.5
samples.push(Buffer.concat([enc({ gyro_cfg_info: { gyro_range: 4000 } }), tail, single, rot,
                            enc({ serial_number: 'later field first' })]));
samples.push(Buffer.alloc(0));

function jsonForm(type, obj) {
  for (const field of type.fieldsArray) {
    field.resolve();
    const v = obj[field.name];
    if (field.type === 'bytes') obj[field.name] = Buffer.from(v).toString('hex');
    else if (field.resolvedType instanceof protobuf.Enum && field.repeated) obj[field.name] = v.filter((e) => typeof e === 'string');
    else if (field.resolvedType instanceof protobuf.Type && v !== null) jsonForm(field.resolvedType, v);
  }
  return obj;
}
for (const s of samples) {
  const obj = M.toObject(M.decode(s), { longs: String, enums: String, bytes: Array, defaults: true, arrays: true });
  console.log(s.toString('hex') + '\t' + JSON.stringify(jsonForm(M, obj)));
}

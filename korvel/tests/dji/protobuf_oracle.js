// Encodes DJI metadata samples with protobufjs and prints, per sample, the bytes (hex) and what
// protobufjs decodes from them (toObject with every field, 64-bit numbers as strings, NaN as
// the string "NaN"). Usage: node protobuf_oracle.js <node_modules> <proto>
const [modules, protoPath] = process.argv.slice(2);
const protobuf = require(modules + '/protobufjs');
const root = new protobuf.Root().loadSync(protoPath, { keepCase: true });
const P = (name) => root.lookupType(name);
const enc = (name, obj) => Buffer.from(P(name).encode(P(name).fromObject(obj)).finish());

const samples = [];
// Full 64-bit values, negative 32- and 64-bit integers, NaN and special floats, strings.
samples.push(enc('ProductMeta', {
  clip_meta: {
    clip_meta_header: { proto_file_name: 'dvtm_wm169.proto', library_proto_version: '1.0', product_sn: 'SN-Ω', product_name: 'DJI Mini 4 Pro',
                        meta_encryption_type: -2, meta_compression_type: 2147483647, clip_timestamp: '18446744073709551615' },
    clip_streams_meta: { video_stream_num: 4294967295, audio_stream_num: 1 },
    distortion_coefficients: { coeffients: [0.1, -2.5, NaN, 3.4028234663852886e38, 1e-45] },
    sensor_readout_time: { readout_time: '9007199254740993' },
    sensor_read_direction: { direction: -1 },
    digital_focal_length: { focal_length: NaN },
    eis_status: { status: 3 }, imu_sampling_rate: { imu_sampling_rate: 2000 }, sensor_fps: { sensor_frame_rate: 59.94 },
  },
  stream_meta: { stream_meta_header: { stream_id: 1, stream_type: 2, stream_name: 'video' },
                 video_stream_meta: { resolution_width: 3840, resolution_height: 2160, framerate: 29.97, bit_depth: 10 } },
  frame_meta: { frame_meta_header: { frame_seq_num: '12345678901234', frame_timestamp: '18446744073709551000', check_code_enable: true, check_code: '-5' },
                camera_frame_meta: { camera_dev_header: { device_name: 'cam', device_frequency: -0.0, device_timestamp: '1' },
                                     iso: { iso: 800 }, exposure_time: { exposure_time: [1, 300, 4294967295] } },
                imu_frame_meta: { imu_attitude_after_fusion: { attitude: [{ quaternion_w: 1 }, { quaternion_x: -0.5, quaternion_z: 0.25 }, {}], offset: 0.5 } } },
}));
// Repeated scalars sent one value per field (not packed), joined with a packed run.
const single = (v) => Buffer.concat([Buffer.from([0x0d]), (() => { const b = Buffer.alloc(4); b.writeFloatLE(v); return b; })()]);
const coeffs = Buffer.concat([enc('LensDistortionCoefficients', { coeffients: [1, 2] }), single(3), single(4)]);
const clip = Buffer.concat([Buffer.from([0x1a, coeffs.length]), coeffs]);
const exposure = Buffer.from([0x08, 0x07, 0x0a, 0x02, 0x01, 0x02, 0x08, 0x09]);  // single, packed, single
const camera = Buffer.concat([Buffer.from([0x22, exposure.length]), exposure]);
const frame = Buffer.concat([Buffer.from([0x12, camera.length]), camera]);
// Fields out of order: the frame part, then the clip part, then the stream part; inside the
// header the timestamp before the sequence number.
const header = Buffer.from([0x10, 0x2a, 0x08, 0x07]);
const stream = enc('StreamMeta', { video_stream_meta: { framerate: 25 } });
const frame2 = Buffer.concat([Buffer.from([0x0a, header.length]), header, frame]);
samples.push(Buffer.concat([
  Buffer.from([0x1a, frame2.length]), frame2, Buffer.from([0x0a, clip.length]), clip,
  Buffer.from([0x12, stream.length]), stream,
]));
// An empty message and one of only defaults.
samples.push(Buffer.alloc(0));
samples.push(enc('ProductMeta', { frame_meta: { imu_frame_meta: {} } }));

const replacer = (k, v) => (typeof v === 'number' && !Number.isFinite(v) ? String(v) : (Object.is(v, -0) ? '-0' : v));
for (const s of samples) {
  const obj = P('ProductMeta').toObject(P('ProductMeta').decode(s), { longs: String, defaults: true, arrays: true });
  console.log(s.toString('hex') + '\t' + JSON.stringify(obj, replacer));
}

'use strict';
// The S3 peer of the object-store tests: s3rver on 127.0.0.1, with one key
// pair taken from the environment (S3_PEER_ACCESS_KEY, S3_PEER_SECRET_KEY).
//
// s3rver checks only that a V4-signed request names a known access key, so
// this launcher verifies every request's AWS Signature V4 itself, against the
// secret key, before s3rver sees it; unsigned requests are refused. It also
// takes fault switches on POST /__peer/fault (see Fault below), so that tests
// reach the client's error paths over real HTTP.
//
// S3 keeps a key's path as it is: a key may begin with "/", hold empty
// segments, "." or "..". s3rver's router needs a non-empty first key
// segment and its file store joins segments as paths, which drops or
// resolves them; so the launcher routes the whole key as one segment and
// stores every key segment under a name of its own (keyed below).
//
// Usage: node --openssl-legacy-provider launch.js DIRECTORY [PORT]
// (PORT 0 or absent: any free port; s3rver's continuation tokens need the
// legacy provider's DES under OpenSSL 3.)
// Prints "listening PORT" once the server accepts connections.

const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const S3rver = require('s3rver');
const FilesystemStore = require('s3rver/lib/stores/filesystem');
const S3Object = require('s3rver/lib/models/object');
const AWSAccount = require('s3rver/lib/models/account');
const S3Error = require('s3rver/lib/models/error');

const directory = process.argv[2];
const port = Number(process.argv[3] || 0);
const accessKey = process.env.S3_PEER_ACCESS_KEY;
const secretKey = process.env.S3_PEER_SECRET_KEY;
if (!directory || !accessKey || !secretKey) {
  console.error('usage: S3_PEER_ACCESS_KEY=.. S3_PEER_SECRET_KEY=.. node launch.js DIR [PORT]');
  process.exit(2);
}
// Only this key pair is known; s3rver's built-in one is removed.
AWSAccount.DUMMY_ACCOUNT.revokeAccessKey('S3RVER');
AWSAccount.DUMMY_ACCOUNT.createKeyPair(accessKey, secretKey);

const sha256 = data => crypto.createHash('sha256').update(data).digest('hex');
const hmac = (key, data) => crypto.createHmac('sha256', key).update(data).digest();
const awsEncode = s =>
  encodeURIComponent(s).replace(/[!'()*]/g, c => '%' + c.charCodeAt(0).toString(16).toUpperCase());
const decode = s => {
  try {
    return decodeURIComponent(s);
  } catch (e) {
    throw new S3Error('InvalidURI', "Couldn't parse the specified URI.");
  }
};

function canonicalQuery(raw) {
  if (!raw) return '';
  return raw
    .split('&')
    .filter(p => p !== '')
    .map(p => {
      const eq = p.indexOf('=');
      const k = eq < 0 ? p : p.slice(0, eq);
      const v = eq < 0 ? '' : p.slice(eq + 1);
      return [awsEncode(decode(k)), awsEncode(decode(v))];
    })
    .sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : a[1] < b[1] ? -1 : a[1] > b[1] ? 1 : 0))
    .map(([k, v]) => `${k}=${v}`)
    .join('&');
}

function denied(message) {
  return new S3Error(
    'SignatureDoesNotMatch',
    message ||
      'The request signature we calculated does not match the signature you provided. ' +
        'Check your key and signing method.',
  );
}

// Recomputes the request's signature from what arrived on the wire.
function verifySignature(req) {
  const auth = req.headers['authorization'];
  if (!auth) throw new S3Error('AccessDenied', 'Access Denied');
  const m = /^AWS4-HMAC-SHA256 Credential=([^,]+), *SignedHeaders=([^,]+), *Signature=([0-9a-f]{64})$/.exec(
    auth,
  );
  if (!m) {
    throw new S3Error('AuthorizationHeaderMalformed', 'The authorization header is malformed.');
  }
  const [ak, date, region, service, term] = m[1].split('/');
  if (ak !== accessKey) {
    throw new S3Error(
      'InvalidAccessKeyId',
      'The AWS Access Key Id you provided does not exist in our records.',
    );
  }
  const signed = m[2].split(';');
  const amzDate = req.headers['x-amz-date'] || '';
  const payload = req.headers['x-amz-content-sha256'] || '';
  if (service !== 's3' || term !== 'aws4_request' || !region) {
    throw new S3Error('AuthorizationHeaderMalformed', 'The authorization header is malformed.');
  }
  for (const h of ['host', 'x-amz-date', 'x-amz-content-sha256']) {
    if (!signed.includes(h)) throw denied(`SignedHeaders lacks ${h}`);
  }
  if (!amzDate.startsWith(date)) throw denied('x-amz-date does not match the credential scope');
  const when = Date.parse(
    amzDate.replace(/^(\d{4})(\d{2})(\d{2})T(\d{2})(\d{2})(\d{2})Z$/, '$1-$2-$3T$4:$5:$6Z'),
  );
  if (isNaN(when) || Math.abs(Date.now() - when) > 15 * 60 * 1000) {
    throw new S3Error(
      'RequestTimeTooSkewed',
      'The difference between the request time and the current time is too large.',
    );
  }
  const q = req.url.indexOf('?');
  const rawPath = q < 0 ? req.url : req.url.slice(0, q);
  const rawQuery = q < 0 ? '' : req.url.slice(q + 1);
  const uri = rawPath
    .split('/')
    .map(seg => awsEncode(decode(seg)))
    .join('/');
  const headers = signed
    .map(h => `${h}:${String(req.headers[h] ?? '').trim().replace(/\s+/g, ' ')}\n`)
    .join('');
  const canonical = [req.method, uri, canonicalQuery(rawQuery), headers, m[2], payload].join('\n');
  const scope = `${date}/${region}/${service}/aws4_request`;
  const toSign = ['AWS4-HMAC-SHA256', amzDate, scope, sha256(canonical)].join('\n');
  let key = hmac('AWS4' + secretKey, date);
  key = hmac(key, region);
  key = hmac(key, service);
  key = hmac(key, 'aws4_request');
  const want = Buffer.from(hmac(key, toSign).toString('hex'));
  const got = Buffer.from(m[3]);
  if (want.length !== got.length || !crypto.timingSafeEqual(want, got)) throw denied();
}

// One armed fault: it answers the next `count` requests whose method matches
// (any method when empty) instead of s3rver.
//   kind=status    an S3 error document with `status` and `code`
//   kind=redirect  307 to `location`
//   kind=flood     `status` with a body of `bytes` bytes, sent chunked
//   kind=reset     the connection is destroyed before any reply
//   kind=reply     `status` with the body of the POST as an XML reply
// The first `skip` matching requests pass through untouched.
let fault = null;

function takeFault(method) {
  if (!fault || fault.count <= 0) return null;
  if (fault.method && fault.method !== method) return null;
  if (fault.skip > 0) {
    fault.skip -= 1;
    return null;
  }
  fault.count -= 1;
  return fault;
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const parts = [];
    req.on('data', d => parts.push(d));
    req.on('end', () => resolve(Buffer.concat(parts)));
    req.on('error', reject);
  });
}

function serveFault(ctx, f) {
  const res = ctx.res;
  ctx.respond = false;
  switch (f.kind) {
    case 'reset':
      ctx.req.socket.destroy();
      return;
    case 'redirect':
      res.writeHead(307, { Location: f.location, 'Content-Length': 0 });
      res.end();
      return;
    case 'flood': {
      res.writeHead(f.status, { 'Content-Type': 'application/xml' });
      const chunk = Buffer.alloc(64 * 1024, 'x');
      let left = f.bytes;
      const pump = () => {
        while (left > 0) {
          const n = Math.min(left, chunk.length);
          left -= n;
          if (!res.write(n === chunk.length ? chunk : chunk.subarray(0, n))) {
            res.once('drain', pump);
            return;
          }
        }
        res.end();
      };
      res.on('error', () => {});
      res.socket.on('close', () => (left = 0));
      pump();
      return;
    }
    case 'reply':
      res.writeHead(f.status, {
        'Content-Type': 'application/xml',
        'Content-Length': f.body.length,
      });
      res.end(ctx.method === 'HEAD' ? undefined : f.body);
      return;
    default: {
      const body =
        '<?xml version="1.0" encoding="UTF-8"?>\n' +
        `<Error><Code>${f.code}</Code><Message>injected fault</Message></Error>`;
      res.writeHead(f.status, {
        'Content-Type': 'application/xml',
        'Content-Length': Buffer.byteLength(body),
      });
      res.end(ctx.method === 'HEAD' ? undefined : body);
    }
  }
}

async function peer(ctx, next) {
  if (ctx.path === '/__peer/fault' && ctx.method === 'POST') {
    const p = ctx.query;
    fault = {
      kind: p.kind || 'status',
      method: p.method || '',
      count: Number(p.count || 1),
      status: Number(p.status || 500),
      code: p.code || 'InternalError',
      bytes: Number(p.bytes || 0),
      location: p.location || '/',
      skip: Number(p.skip || 0),
      body: await readBody(ctx.req),
    };
    ctx.status = 204;
    ctx.respond = false;
    ctx.res.writeHead(204);
    ctx.res.end();
    return;
  }
  if (ctx.path === '/__peer/clear' && ctx.method === 'POST') {
    fault = null;
    ctx.respond = false;
    ctx.res.writeHead(204);
    ctx.res.end();
    return;
  }
  const f = takeFault(ctx.method);
  if (f) return serveFault(ctx, f);
  verifySignature(ctx.req);
  routeKeyWhole(ctx);
  return next();
}

// On disk every segment of a key gets one "_" in front, so that no segment
// is empty, "." or "..": "/a//b" is stored as _/_a/_/_b.
const OBJECT_SUFFIX = '._S3rver_object';
const diskKey = key => '_' + key.split('/').join('/_');
const keyOf = rel => rel.split('/').map(seg => seg.slice(1)).join('/');
// S3 lists keys in the byte order of their UTF-8 form.
const byteOrder = (a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b));

const bucketLevel = FilesystemStore.prototype.getResourcePath;
FilesystemStore.prototype.getResourcePath = function getResourcePath(bucket, key = '', resource) {
  // An empty key names the bucket's own resources (uploads, cors, ...).
  if (!key) return bucketLevel.call(this, bucket, key, resource);
  const parts = diskKey(key).split('/');
  const last = `${parts.pop()}._S3rver_${resource}`;
  return path.join(this.rootDirectory, bucket, ...parts, last);
};

FilesystemStore.prototype.listObjects = async function listObjects(bucket, options) {
  const { delimiter = '', startAfter = '', prefix = '', maxKeys = Infinity } = options;
  const all = [];
  const walk = (dir, rel) => {
    for (const name of fs.readdirSync(dir)) {
      // Bucket resources begin with "."; key segments with "_".
      if (!name.startsWith('_')) continue;
      const full = path.join(dir, name);
      const r = rel ? `${rel}/${name}` : name;
      if (fs.statSync(full).isDirectory()) walk(full, r);
      else if (name.endsWith(OBJECT_SUFFIX)) all.push(keyOf(r.slice(0, -OBJECT_SUFFIX.length)));
    }
  };
  walk(this.getBucketPath(bucket), '');
  all.sort(byteOrder);

  const keys = [];
  const commonPrefixes = new Set();
  let isTruncated = false;
  for (const key of all) {
    if (!key.startsWith(prefix) || (startAfter && byteOrder(key, startAfter) <= 0)) continue;
    if (delimiter) {
      const idx = key.indexOf(delimiter, prefix.length);
      if (idx !== -1) {
        commonPrefixes.add(key.slice(0, idx + delimiter.length));
        continue;
      }
    }
    if (keys.length >= maxKeys) {
      isTruncated = true;
      break;
    }
    keys.push(key);
  }
  const objects = [];
  for (const key of keys) {
    try {
      objects.push(new S3Object(bucket, key, null, await this.getMetadata(bucket, key)));
    } catch (err) {
      if (err.code !== 'ENOENT') throw err;
    }
  }
  return { objects, commonPrefixes: [...commonPrefixes].sort(byteOrder), isTruncated };
};

FilesystemStore.prototype.deleteObject = async function deleteObject(bucket, key) {
  for (const resource of ['object', 'object.md5', 'metadata.json']) {
    try {
      fs.unlinkSync(this.getResourcePath(bucket, key, resource));
    } catch (err) {
      if (err.code !== 'ENOENT') throw err;
    }
  }
  // Directories left empty go too.
  const parts = diskKey(key).split('/');
  parts.pop();
  for (; parts.length; parts.pop()) {
    const dir = path.join(this.getBucketPath(bucket), ...parts);
    try {
      if (fs.readdirSync(dir).length) break;
      fs.rmdirSync(dir);
    } catch (err) {
      if (err.code !== 'ENOENT') throw err;
    }
  }
};

// The key as one path segment, so that the router takes it whole
// (/bucket//a becomes /bucket/%2Fa); signatures are checked before this.
function routeKeyWhole(ctx) {
  const m = /^\/([^/]+)\/(.+)$/.exec(ctx.path);
  if (!m) return;
  ctx.path = `/${m[1]}/${encodeURIComponent(decode(m[2]))}`;
}

const server = new S3rver({ address: '127.0.0.1', port, directory, silent: true });
// Runs before s3rver's own middleware (Koa composes at listen time).
server.middleware.unshift(peer);

server.run().then(
  addr => {
    process.stdout.write(`listening ${addr.port}\n`);
  },
  err => {
    console.error(`s3rver: ${err.message}`);
    process.exit(1);
  },
);

const stop = () => {
  server.close().finally(() => process.exit(0));
  setTimeout(() => process.exit(0), 2000).unref();
};
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
// The test that started this process went away: do not outlive it.
process.stdin.on('end', stop);
process.stdin.resume();

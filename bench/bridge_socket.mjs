// Opens the bridge of a running `marvolt --serve` the way its page does (the bench clients'
// shared first step).
import { createRequire } from 'node:module';

const require = createRequire(new URL('../ui/package.json', import.meta.url));
const WebSocket = require('ws');

export function openBridge(url) {
  const page = new URL(url);
  return new WebSocket(`ws://${page.host}/__bridge?token=${page.searchParams.get('token')}`, {
    origin: page.origin,
    perMessageDeflate: false,
  });
}

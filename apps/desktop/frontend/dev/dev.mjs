// `npm run dev`: builds the page and serves it with the fake shell runtime.
// PORT picks the port (default 5173); /__states lists the switchable states.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { buildPage } from '../build.mjs';
import { startServer } from './server.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const pageDir = await buildPage(path.resolve(process.env.PAGE_DIR ?? path.join(here, '..', 'dist')));
const server = await startServer({ pageDir, port: Number(process.env.PORT ?? 5173) });
console.log(`Fernhollow page: ${server.url}/   (states: ${server.url}/__states)`);
console.log('Rebuild with `npm run build` and reload to see changes. Ctrl-C stops.');

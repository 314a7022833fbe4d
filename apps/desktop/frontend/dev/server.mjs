// A static server for the built page with the fake shell runtime at
// /shell/runtime.js. Used by `npm run dev`, the browser tests and the bench.
import { readFile } from 'node:fs/promises';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import * as esbuild from 'esbuild';

const here = path.dirname(fileURLToPath(import.meta.url));

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.map': 'application/json; charset=utf-8',
};

/** The page's own files: the only ones the shell serves besides its runtime. */
const PAGE_FILES = ['index.html', 'style.css', 'app.js', 'app.js.map'];

async function bundleFakeRuntime() {
  const out = await esbuild.build({
    entryPoints: [path.join(here, 'browserRuntime.ts')],
    bundle: true,
    format: 'esm',
    target: 'es2022',
    write: false,
    logLevel: 'warning',
  });
  return out.outputFiles[0].contents;
}

// A list of the fake's scenarios, read from the fake runtime itself.
const STATES_PAGE = `<!doctype html><html lang="en"><meta charset="utf-8"><title>Fernhollow page states</title>
<h1>Page states</h1><ul id="states"></ul><script type="module" src="/__states.js"></script></html>`;
const STATES_SCRIPT = `import '/shell/runtime.js';
const list = document.getElementById('states');
for (const [name, { about }] of Object.entries(globalThis.fernhollowFake.SCENARIOS)) {
  const item = document.createElement('li');
  for (const [text, query] of [[name, ''], ['slow', '&latency=600']]) {
    const link = document.createElement('a');
    link.href = '/?state=' + name + query;
    link.textContent = text;
    item.append(link, ' ');
  }
  item.append(about);
  list.append(item);
}`;

/** Starts the server for the page built in pageDir on host:port (port 0 picks a free one). */
export async function startServer({ pageDir, port = 0, host = '127.0.0.1' }) {
  const runtime = await bundleFakeRuntime();
  const server = http.createServer(async (req, res) => {
    const pathname = new URL(req.url ?? '/', 'http://localhost').pathname;
    try {
      let body;
      let type;
      if (pathname === '/shell/runtime.js') {
        body = runtime;
        type = TYPES['.js'];
      } else if (pathname === '/__states') {
        body = STATES_PAGE;
        type = TYPES['.html'];
      } else if (pathname === '/__states.js') {
        body = STATES_SCRIPT;
        type = TYPES['.js'];
      } else {
        const name = pathname === '/' ? 'index.html' : pathname.slice(1);
        if (!PAGE_FILES.includes(name)) {
          res.writeHead(404, { 'content-type': 'text/plain' }).end('not found');
          return;
        }
        body = await readFile(path.join(pageDir, name));
        type = TYPES[path.extname(name)];
      }
      res.writeHead(200, { 'content-type': type, 'cache-control': 'no-store' }).end(body);
    } catch (err) {
      res.writeHead(500, { 'content-type': 'text/plain' }).end(String(err));
    }
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, resolve);
  });
  const address = server.address();
  return {
    url: `http://${host}:${address.port}`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// Builds the page into exactly the four files the program embeds:
// index.html, style.css, app.js and app.js.map.
//
//   node build.mjs [--outdir DIR]     (default: dist/ beside this file)
import { copyFile, mkdir } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import * as esbuild from 'esbuild';

const here = path.dirname(fileURLToPath(import.meta.url));

/** The shell's runtime module, served by the window shell beside the page. */
export const SHELL_RUNTIME = '/shell/runtime.js';

// WebKitGTK 2.40 (Debian 12) and current Chromium both run ES2022 and
// color-mix(); nothing needs lowering.
const TARGETS = ['es2022', 'chrome111', 'safari16.2'];

/** Options for bundling a page entry; the bench reuses them for its own entry. */
export function bundleOptions(entry, outfile) {
  return {
    entryPoints: [entry],
    outfile,
    bundle: true,
    format: 'esm',
    minify: true,
    sourcemap: 'external',
    target: TARGETS,
    jsx: 'automatic',
    jsxImportSource: 'preact',
    external: [SHELL_RUNTIME],
    legalComments: 'eof',
    logLevel: 'warning',
  };
}

export async function buildPage(outdir) {
  await mkdir(outdir, { recursive: true });
  await Promise.all([
    esbuild.build(bundleOptions(path.join(here, 'src/main.tsx'), path.join(outdir, 'app.js'))),
    esbuild.build({
      entryPoints: [path.join(here, 'style.css')],
      outfile: path.join(outdir, 'style.css'),
      bundle: false,
      minify: true,
      target: TARGETS.slice(1),
      logLevel: 'warning',
    }),
    copyFile(path.join(here, 'index.html'), path.join(outdir, 'index.html')),
  ]);
  return outdir;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const { values } = parseArgs({ options: { outdir: { type: 'string' } } });
  const outdir = path.resolve(values.outdir ?? process.env.PAGE_OUTDIR ?? path.join(here, 'dist'));
  await buildPage(outdir);
  console.log(`page built in ${outdir}`);
}

import { fileURLToPath } from 'node:url';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import react from '@vitejs/plugin-react';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';
import { contentSecurityPolicy, orthophotoSettings } from './build/csp.ts';
import { scanPage } from './build/inline-scripts.ts';

const here = path.dirname(fileURLToPath(import.meta.url));
const outDir = path.resolve(here, '../dist');

// Writes, next to the files, the two things the program reads from the build besides them:
// the content security policy and the inline-script digests of every built page. Stops the
// build when a page would load a script from another host.
function programFiles(): Plugin {
  return {
    name: 'velmora-program-files',
    apply: 'build',
    enforce: 'post',
    generateBundle(_options, bundle) {
      const table: Record<string, string[]> = {};
      for (const item of Object.values(bundle)) {
        if (item.type !== 'asset' || !item.fileName.endsWith('.html')) continue;
        const html = typeof item.source === 'string' ? item.source : new TextDecoder().decode(item.source);
        const scan = scanPage(html);
        if (scan.remoteSources.length > 0) {
          this.error(`${item.fileName} loads scripts from another host: ${scan.remoteSources.join(', ')}`);
        }
        table[`/${item.fileName}`] = scan.digests;
      }
      this.emitFile({ type: 'asset', fileName: 'inline-script-digests.json', source: `${JSON.stringify(table, null, 2)}\n` });
      this.emitFile({ type: 'asset', fileName: 'content-security-policy.txt', source: `${contentSecurityPolicy()}\n` });
    },
  };
}

// The preview server answers like the shell: pages carry the policy.
function policyHeader(): Plugin {
  const policy = contentSecurityPolicy();
  return {
    name: 'velmora-policy-header',
    configurePreviewServer(server) {
      server.middlewares.use((_req, res, next) => {
        res.setHeader('Content-Security-Policy', policy);
        next();
      });
    },
  };
}

// The commit the front end is built from, for the Settings screen's version row.
function buildCommit(): string {
  try {
    const commit = execFileSync('git', ['rev-parse', 'HEAD'], { cwd: here, encoding: 'utf8' }).trim();
    return /^[0-9a-f]{40}$/.test(commit) ? commit : '0'.repeat(40);
  } catch {
    return '0'.repeat(40);
  }
}

export default defineConfig({
  base: './',
  define: {
    __VELMORA_COMMIT__: JSON.stringify(buildCommit()),
    __VELMORA_ORTHOPHOTO__: JSON.stringify(orthophotoSettings()),
  },
  plugins: [react(), programFiles(), policyHeader()],
  resolve: {
    alias: { '@': path.resolve(here, 'src'), '@hack': path.resolve(here, 'node_modules/hack-font/build/web/fonts') },
  },
  build: {
    outDir,
    emptyOutDir: true,
    target: 'es2022',
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    sourcemap: false,
    chunkSizeWarningLimit: 6000,
    rollupOptions: {
      // The application page and the self-contained playback diagnostic page.
      input: { index: path.resolve(here, 'index.html'), playback: path.resolve(here, 'playback.html') },
      output: {
        entryFileNames: 'assets/[name]-[hash:8].js',
        chunkFileNames: 'assets/[name]-[hash:8].js',
        assetFileNames: 'assets/[name]-[hash:8][extname]',
      },
    },
  },
  test: {
    include: ['tests/**/*.test.ts'],
    environment: 'node',
  },
});

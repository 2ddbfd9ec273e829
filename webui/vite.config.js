// Vite build of the embedded web user interface. The native build embeds the output folder into
// the executable; it passes its own folder through VELMARI_WEBUI_OUTDIR so that several build
// trees never write into one `dist`.
import { defineConfig } from 'vite';
import vue from '@vitejs/plugin-vue';

export default defineConfig({
  plugins: [vue()],
  base: '/',
  server: { port: 1420, strictPort: true },
  build: {
    outDir: process.env.VELMARI_WEBUI_OUTDIR || 'dist',
    emptyOutDir: true,
    target: 'safari13',
  },
});

import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import { iconsPlugin } from './src/assets/icons.js'

// Relative asset paths: the agent serves the app from its own origin at any path.
export default defineConfig({
  base: './',
  plugins: [vue(), iconsPlugin()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // One style sheet; the script is split so a tab's code loads when it is first shown.
    // The agent embeds whatever lands in dist/.
    cssCodeSplit: false,
    chunkSizeWarningLimit: 1024,
  },
  test: {
    include: ['tests/unit/**/*.test.js'],
    environment: 'node',
  },
})

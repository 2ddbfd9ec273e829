// ESLint over every JavaScript and Vue source of the tree, the npm workspaces and the native
// folders' scripts and tests (`npm run lint`, which `make test` runs): the recommended rules of
// ESLint and the essential ones of the Vue plugin, which find faults (unused or undefined names,
// unreachable code, template mistakes) and say nothing about layout.
import js from '@eslint/js';
import vue from 'eslint-plugin-vue';
import globals from 'globals';

export default [
  { ignores: ['**/dist/**', 'build*/**', 'bench-results/**', 'ci-artifacts/**'] },
  js.configs.recommended,
  ...vue.configs['flat/essential'],
  {
    languageOptions: { ecmaVersion: 'latest', sourceType: 'module' },
    rules: {
      // Naming fields beside a rest element is how the tree copies an object without them
      // (`const { secret, ...rest } = state`); those names are left out on purpose.
      'no-unused-vars': ['error', { ignoreRestSiblings: true }],
      // A variable gets a value where it is declared even when a `try` below replaces it on every
      // path (`let parsed = null; try { parsed = ... } catch { parsed = null; }`), so that its
      // declaration tells what it holds when nothing came; the first value is dead by design.
      'no-useless-assignment': 'off',
    },
  },
  // The page's sources run in the browser.
  {
    files: ['webui/**'],
    languageOptions: { globals: globals.browser },
  },
  // The tool server, the stand-in, the contract package, the build scripts and every test run
  // under Node.
  {
    files: ['assistant-server/**', 'standin/**', 'contract/package/**', 'webui/scripts/**', 'webui/tests/**', 'webui/src/**/*.test.js', '*.js', 'webui/*.js'],
    languageOptions: { globals: globals.node },
  },
  // The native folders' scripts and tests drive the window or a page from Node and hand
  // functions to the page they drive; the page's init scripts run in the window's web view.
  {
    files: ['apple_calendar/**', 'backup/**', 'config/**', 'export/**', 'platform/**', 'scripts/**', 'update/**'],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
];

// ESLint's rules for the page's script modules (web/*.js), the browser tests and the web bench.
// Run by the web_lint test:
//   node tests/web/node_modules/eslint/bin/eslint.js -c tests/web/eslint.config.mjs web tests/web bench/web_bench.mjs
import js from '@eslint/js';
import globals from 'globals';

export default [
  { ignores: ['**/node_modules/**'] },
  js.configs.recommended,
  {
    rules: {
      'no-unused-vars': ['error', { args: 'after-used', caughtErrors: 'none' }],
      'prefer-const': 'error',
      'no-var': 'error',
      eqeqeq: 'error',
      'no-implicit-globals': 'error',
      'no-shadow': 'error',
    },
  },
  { files: ['web/**/*.js'], languageOptions: { sourceType: 'module', globals: globals.browser } },
  // The machine's worker, which goes inside the module's runtime and fills in its Module.
  { files: ['web/machine.js'], languageOptions: { globals: { ...globals.worker, Module: 'readonly' } } },
  { files: ['web/sw.js'], languageOptions: { sourceType: 'script', globals: { ...globals.serviceworker } } },
  { files: ['tests/web/**/*.mjs', 'bench/**/*.mjs'], languageOptions: { globals: { ...globals.node, ...globals.browser } } },
];

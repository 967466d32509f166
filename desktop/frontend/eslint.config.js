// The front end's lint over the page's code and its tests: the rules of hooks and the core
// rules the code leans on. A disable comment that no longer silences anything is an error, so
// none outlives the code it was written for.
//
// The plugin's React Compiler checks are left out: the page is not built with the compiler,
// their analysis takes twice as long as the rest of the lint, and those the code passes today
// (error boundaries, globals, state set in render, static components) are few beside those that
// would want its effects and refs rewritten.
import reactHooks from 'eslint-plugin-react-hooks';
import { defineConfig, globalIgnores } from 'eslint/config';
import tseslint from 'typescript-eslint';

export default defineConfig([
  // The build's output, and build/'s own scripts for the bundler, are not the page's code.
  globalIgnores(['dist/', 'build/']),
  {
    linterOptions: { reportUnusedDisableDirectives: 'error' },
  },
  {
    files: ['src/**/*.{ts,tsx}', 'tests/**/*.{ts,tsx}'],
    languageOptions: { parser: tseslint.parser },
    plugins: { 'react-hooks': reactHooks },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      // A memo of words names its inputs as every memo does (src/lib/i18n/provider.tsx).
      'react-hooks/exhaustive-deps': ['error', { additionalHooks: '^useWordedMemo$' }],
      'no-control-regex': 'error',
    },
  },
]);

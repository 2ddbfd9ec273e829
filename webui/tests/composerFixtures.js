// The composer's tests import their records from here; they live in the test support.
export * from './support/composer.js';

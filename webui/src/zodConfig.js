// The schema library without compiled parsers: its faster object parsing builds functions from
// text, which the window's content security policy (no 'unsafe-eval') refuses and reports as a
// violation. Imported first by main.js, before any schema is built.
import { z } from 'zod';

z.config({ jitless: true });

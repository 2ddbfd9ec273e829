// The build settings the package carries: the outside origins and the publishable client key of
// one build variant, taken from that variant's settings file (config/<variant>.json), the same file
// the native context and the Vite build read.
//
// The variant is chosen when modules are resolved, by the export condition "velmari-<variant>"
// (Vite `resolve.conditions`, esbuild `conditions`, `node --conditions=velmari-local`); without one
// the release settings apply. Nothing here reads the environment at run time.
//
// Invariant: every origin is a bare origin (scheme, host, optional port; no path, no trailing
// slash), so `new URL(x).origin === ORIGIN` is the whole check of "on that origin".
import variant from "#variant-settings";

const origins = Object.freeze({ ...variant.origins });

export const BUILD_SETTINGS = Object.freeze({
  variant: variant.variant,
  origins,
  publishableKey: variant.publishableKey,
});

export const BUILD_VARIANT = BUILD_SETTINGS.variant;
// The service's API endpoint (the /v1 paths lie below it).
export const API_ORIGIN = origins.api;
// The hosted authentication and the pre-signed storage.
export const AUTH_STORAGE_ORIGIN = origins.authStorage;
// The stock-photo service's image host: thumbnails and full images load only from here.
export const STOCK_IMAGE_ORIGIN = origins.stockImages;
// Where releases and update manifests are published.
export const RELEASE_STORAGE_ORIGIN = origins.releaseStorage;
// The maker's web site: help, contact and terms pages.
export const WEB_SITE_ORIGIN = origins.webSite;
// The publishable client key of the hosted authentication.
export const PUBLISHABLE_KEY = BUILD_SETTINGS.publishableKey;
// The outside help article on connecting ChatGPT, which the AI settings open.
export const CHATGPT_HELP_URL = variant.helpLinks?.chatGpt ?? null;

// True when `text` is an absolute URL on `origin` (same scheme, host and port).
export function isOnOrigin(text, origin) {
  try {
    return new URL(text).origin === origin;
  } catch {
    return false;
  }
}

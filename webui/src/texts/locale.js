// Locale choice, error texts and the small date, number and time-zone helpers that go with the
// text tables. Every function takes the locale or the table half it needs as an argument; none
// keeps state.

/** "de" for a language tag that begins with "de" in any case, else "en" (also for none). */
export function localeFromLanguage(tag) {
  return String(tag ?? '').toLowerCase().startsWith('de') ? 'de' : 'en';
}

/** The formatting locale tag of a UI locale. */
export function localeTag(locale) {
  return locale === 'de' ? 'de-DE' : 'en-GB';
}

/**
 * The text of an error description, read from the shared half of the UI language:
 * {source: "api", code}, {source: "auth", kind} or {source: "other"}. Codes without an entry
 * fall back to the general failure text.
 */
export function errorTextFor(shared, error) {
  if (error?.source === 'api' && typeof shared.apiError[error.code] === 'string') return shared.apiError[error.code];
  if (error?.source === 'auth' && typeof shared.authError[error.kind] === 'string') return shared.authError[error.kind];
  return shared.apiError.internal;
}

/** The text for the error value of a channel connection link. */
export function connectionErrorText(shared, error, provider) {
  if (error === 'denied') return shared.connected.denied;
  if (error === 'permission_missing') {
    return provider === 'google' ? shared.connected.calendarPermissionMissing : shared.connected.permissionMissing;
  }
  return shared.connected.exchangeFailed;
}

/** The calendar date of an instant in UTC: 01.11.2026 or 1 November 2026. */
export function formatTermsDate(instant, locale) {
  const options = locale === 'de'
    ? { timeZone: 'UTC', day: '2-digit', month: '2-digit', year: 'numeric' }
    : { timeZone: 'UTC', day: 'numeric', month: 'long', year: 'numeric' };
  return new Intl.DateTimeFormat(localeTag(locale), options).format(new Date(instant));
}

/** Medium date and short time of an instant in a time zone. */
export function formatDateTime(instant, locale, timeZone) {
  return new Intl.DateTimeFormat(localeTag(locale), { dateStyle: 'medium', timeStyle: 'short', timeZone }).format(new Date(instant));
}

/** Long date of an instant in a time zone. */
export function formatLongDate(instant, locale, timeZone) {
  return new Intl.DateTimeFormat(localeTag(locale), { dateStyle: 'long', timeZone }).format(new Date(instant));
}

/** Long date and short time of an instant in a time zone. */
export function formatLongDateTime(instant, locale, timeZone) {
  return new Intl.DateTimeFormat(localeTag(locale), { dateStyle: 'long', timeStyle: 'short', timeZone }).format(new Date(instant));
}

/** A number with the digit grouping of the locale. */
export function formatNumber(value, locale) {
  return new Intl.NumberFormat(localeTag(locale)).format(value);
}

/** The decimal text of a whole number, with a leading zero when it has one digit. */
export function pad2(n) {
  return String(n).padStart(2, '0');
}

/** The platform's time-zone names; a current name the platform does not list comes first. */
export function timeZoneChoices(current) {
  const zones = typeof Intl.supportedValuesOf === 'function' ? Intl.supportedValuesOf('timeZone') : [];
  return current && !zones.includes(current) ? [current, ...zones] : [...zones];
}

const SETTINGS_SECTIONS = Object.freeze(['general', 'account', 'calendar', 'brand', 'backup', 'ai']);

/** The order of the settings view's sections (titles in the app texts' settings.sections). */
export function settingsSections() {
  return SETTINGS_SECTIONS;
}

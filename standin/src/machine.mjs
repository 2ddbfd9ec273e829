// The language and time zone of the machine the stand-in runs on, for new accounts that should
// start as the application on this machine does (`make run`): the language by the application's
// own rule for the system language (German when it begins with "de", else English), read as the
// window's web view reads it, from the process locale (LC_ALL, else LC_CTYPE, else LANG; LANGUAGE
// does not count there), and the system's time zone (TZ or /etc/localtime, as the runtime
// resolves it).
import { localeFromLanguage } from "../../webui/src/texts/locale.js";

export function systemLanguage(env = process.env) {
  for (const name of ["LC_ALL", "LC_CTYPE", "LANG"]) {
    if (env[name]) return env[name];
  }
  return "";
}

export function machineAccount(env = process.env, timeZone = new Intl.DateTimeFormat().resolvedOptions().timeZone) {
  return { locale: localeFromLanguage(systemLanguage(env)), timeZone: timeZone || "UTC" };
}

// The language and time zone of the machine the stand-in runs on, for new accounts that should
// start as the application on this machine does (`make run`): the language by the application's
// own rule for the system language (German when it begins with "de", else English), read in the
// order GLib reads it for the window (LANGUAGE's first entry, LC_ALL, LC_MESSAGES, LANG), and the
// system's time zone (TZ or /etc/localtime, as the runtime resolves it).
import { localeFromLanguage } from "../../webui/src/texts/locale.js";

export function systemLanguage(env = process.env) {
  for (const name of ["LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"]) {
    const value = (env[name] ?? "").split(":").find((part) => part !== "");
    if (value) return value;
  }
  return "";
}

export function machineAccount(env = process.env, timeZone = new Intl.DateTimeFormat().resolvedOptions().timeZone) {
  return { locale: localeFromLanguage(systemLanguage(env)), timeZone: timeZone || "UTC" };
}

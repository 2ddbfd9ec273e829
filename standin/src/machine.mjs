// The language and time zone of the machine the stand-in runs on, for new accounts that should
// start as the application on this machine does (`make run`): the language by the application's
// own rule for the system language (German when it begins with "de", else English), read as the
// window reads the language its session asks for: as gettext orders the variables, the first
// entry of LANGUAGE, else LC_ALL, else LC_MESSAGES, else LANG, whether or not a locale of that
// name is installed (platform/gtk/session_language.h); and the system's time zone (TZ or
// /etc/localtime, as the runtime resolves it).
import { localeFromLanguage } from "../../webui/src/texts/locale.js";

export function systemLanguage(env = process.env) {
  const first = (env.LANGUAGE ?? "").split(":").find((entry) => entry !== "");
  if (first) return first;
  for (const name of ["LC_ALL", "LC_MESSAGES", "LANG"]) {
    if (env[name]) return env[name];
  }
  return "";
}

export function machineAccount(env = process.env, timeZone = new Intl.DateTimeFormat().resolvedOptions().timeZone) {
  return { locale: localeFromLanguage(systemLanguage(env)), timeZone: timeZone || "UTC" };
}

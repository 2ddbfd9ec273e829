// The window's answer to an open of an address whose browser ended at once: the command error
// `handler_ended` in its parts, the browser named as its desktop entry names it in each language,
// and the line it wrote before it ended. Plain module, for the component and end-to-end tests.

export const REFUSAL = 'Running as root without --no-sandbox is not supported. See https://crbug.com/638180.';

export const ENDED = {
  code: 'handler_ended',
  message: `Chromium-Webbrowser hat sich gleich wieder beendet (Exit-Status 1): „${REFUSAL}“`,
  names: { de: 'Chromium-Webbrowser', en: 'Chromium Web Browser' },
  status: 1,
  signal: false,
  line: REFUSAL,
};

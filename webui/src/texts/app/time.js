// Dates and times: labels built from numbers and names (the formatters fill them in).
// Weekday lists run from Monday to Sunday, month lists from January.
const pad2 = (n) => String(n).padStart(2, '0');
const MONTHS_SHORT_EN = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
const shortMonthEn = (m) => MONTHS_SHORT_EN[m - 1] ?? '';

export const de = {
  at: (date, time) => `${date}, ${time} Uhr`,
  noDate: 'ohne Termin',
  dowShort: ['Mo.', 'Di.', 'Mi.', 'Do.', 'Fr.', 'Sa.', 'So.'],
  dowLong: ['Montag', 'Dienstag', 'Mittwoch', 'Donnerstag', 'Freitag', 'Samstag', 'Sonntag'],
  dowLetter: ['M', 'D', 'M', 'D', 'F', 'S', 'S'],
  months: ['Januar', 'Februar', 'März', 'April', 'Mai', 'Juni', 'Juli', 'August', 'September', 'Oktober', 'November', 'Dezember'],
  oclock: (time) => `${time} Uhr`,
  dayMonth: (day, month) => `${pad2(day)}.${pad2(month)}.`,
  dayMonthYear: (day, month, year) => `${pad2(day)}.${pad2(month)}.${year}`,
};

export const en = {
  at: (date, time) => `${date}, ${time}`,
  noDate: 'no date',
  dowShort: ['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun'],
  dowLong: ['Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday', 'Sunday'],
  dowLetter: ['M', 'T', 'W', 'T', 'F', 'S', 'S'],
  months: ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September', 'October', 'November', 'December'],
  oclock: (time) => `${time}`,
  dayMonth: (day, month) => `${day} ${shortMonthEn(month)}`,
  dayMonthYear: (day, month, year) => `${day} ${shortMonthEn(month)} ${year}`,
};

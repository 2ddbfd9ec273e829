// Day arithmetic of the calendar and the statistics. A day is a YYYY-MM-DD text; adding days
// works on midnight UTC of the day, so no daylight-saving change of any zone moves a day.
// Weeks start on Monday (weekday 0).
import { wallTimeOf } from '@velmari/contract';
import { inCalendar } from '../posts/groups.js';

const DAY_MS = 86_400_000;
const DAY = /^(\d{4})-(\d{2})-(\d{2})$/;

function midnight(day) {
  const m = DAY.exec(day);
  if (!m) throw new RangeError(`not a day: ${day}`);
  return Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
}

const dayOf = (ms) => new Date(ms).toISOString().slice(0, 10);
const pad = (n) => String(n).padStart(2, '0');
const firstOfMonth = (year, month) => `${String(year).padStart(4, '0')}-${pad(month)}-01`;

export const addDays = (day, n) => dayOf(midnight(day) + n * DAY_MS);
export const weekdayOf = (day) => (new Date(midnight(day)).getUTCDay() + 6) % 7;

export function weekDays(day) {
  const monday = addDays(day, -weekdayOf(day));
  return Array.from({ length: 7 }, (_, i) => addDays(monday, i));
}

export function monthCells(year, month) {
  const first = firstOfMonth(year, month);
  const start = addDays(first, -weekdayOf(first));
  const prefix = first.slice(0, 7);
  return Array.from({ length: 42 }, (_, i) => {
    const day = addDays(start, i);
    return { day, inMonth: day.startsWith(prefix) };
  });
}

export function daysInMonth(year, month) {
  return new Date(Date.UTC(year, month, 0)).getUTCDate();
}

export function yearMonths(year) {
  return Array.from({ length: 12 }, (_, i) => {
    const month = i + 1;
    const first = firstOfMonth(year, month);
    return {
      month,
      lead: weekdayOf(first),
      days: Array.from({ length: daysInMonth(year, month) }, (_, d) => addDays(first, d)),
    };
  });
}

export function stepPeriod(mode, ref, n) {
  const [year, month] = ref.split('-').map(Number);
  if (mode === 'week') return addDays(ref, 7 * n);
  if (mode === 'month') {
    const index = year * 12 + (month - 1) + n;
    return firstOfMonth(Math.floor(index / 12), (((index % 12) + 12) % 12) + 1);
  }
  if (mode === 'year') return firstOfMonth(year + n, 1);
  throw new RangeError(`unknown calendar mode: ${mode}`);
}

// The local day of an instant in a time zone.
export const localDay = (at, timeZone) => wallTimeOf(at, timeZone).slice(0, 10);

// The calendar's entries of the groups, in local wall-clock order, filtered by channel (empty
// text: all), with their index by day.
export function calendarEntries(groups, timeZone, channelId = '') {
  const entries = groups
    .filter((g) => inCalendar(g) && (channelId === '' || g.channelIds.includes(channelId)))
    .map((item) => {
      const local = wallTimeOf(item.at, timeZone);
      return { item, local, day: local.slice(0, 10) };
    })
    .sort((a, b) => (a.local < b.local ? -1 : a.local > b.local ? 1 : 0));
  const byDay = new Map();
  for (const entry of entries) {
    if (!byDay.has(entry.day)) byDay.set(entry.day, []);
    byDay.get(entry.day).push(entry);
  }
  return { entries, byDay };
}

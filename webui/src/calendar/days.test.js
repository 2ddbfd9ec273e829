import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { addDays, calendarEntries, monthCells, stepPeriod, weekDays, yearMonths } from './days.js';
import { buildGroups } from '../posts/groups.js';
import { servicePost, storedDraft } from '../../tests/support/records.js';

// The routines must not depend on the machine's zone: run them where clocks change.
let zone;
beforeAll(() => {
  zone = process.env.TZ;
  process.env.TZ = 'Europe/Berlin';
});
afterAll(() => {
  if (zone === undefined) delete process.env.TZ;
  else process.env.TZ = zone;
});

describe('day arithmetic', () => {
  it.each([
    ['forward across a month end', '2026-01-30', 3, '2026-02-02'],
    ['back across a year end', '2026-01-01', -1, '2025-12-31'],
    ['across the spring clock change', '2026-03-28', 2, '2026-03-30'],
    ['across the autumn clock change', '2026-10-24', 2, '2026-10-26'],
    ['into a leap day', '2028-02-28', 1, '2028-02-29'],
    ['zero', '2026-06-15', 0, '2026-06-15'],
  ])('addDays %s', (_, day, n, want) => {
    expect(addDays(day, n)).toBe(want);
  });

  it.each([
    ['a week across the spring clock change, asked on its Sunday', '2026-03-29', '2026-03-23', '2026-03-29'],
    ['a week across the autumn clock change, asked on its Monday', '2026-10-19', '2026-10-19', '2026-10-25'],
    ['a week across the year end', '2026-01-01', '2025-12-29', '2026-01-04'],
  ])('weekDays: %s', (_, day, first, last) => {
    const days = weekDays(day);
    expect(days).toHaveLength(7);
    expect([days[0], days[6]]).toEqual([first, last]);
    expect(new Set(days).size).toBe(7);
  });

  it.each([
    ['a month starting on a Sunday (March 2026)', 2026, 3, '2026-02-23', 6, '2026-04-05'],
    ['February of a leap year (2028, starts Tuesday)', 2028, 2, '2028-01-31', 1, '2028-03-12'],
    ['a month starting on a Monday (June 2026)', 2026, 6, '2026-06-01', 0, '2026-07-12'],
  ])('monthCells: %s', (_, year, month, first, firstInMonthAt, last) => {
    const cells = monthCells(year, month);
    expect(cells).toHaveLength(42);
    expect(cells[0].day).toBe(first);
    expect(cells[41].day).toBe(last);
    const inMonth = cells.filter((c) => c.inMonth).map((c) => c.day);
    expect(cells.findIndex((c) => c.inMonth)).toBe(firstInMonthAt);
    expect(inMonth.at(-1).slice(8)).toBe(String(new Date(Date.UTC(year, month, 0)).getUTCDate()));
    expect(inMonth.every((d) => d.startsWith(`${year}-${String(month).padStart(2, '0')}`))).toBe(true);
  });

  it('yearMonths gives each month its lead and every day', () => {
    const months = yearMonths(2028);
    expect(months.map((m) => m.days.length)).toEqual([31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31]);
    expect(months[0]).toMatchObject({ month: 1, lead: 5 });
    expect(months[1].days.at(-1)).toBe('2028-02-29');
  });

  it.each([
    ['week forward', 'week', '2026-12-30', 1, '2027-01-06'],
    ['week back', 'week', '2026-03-02', -1, '2026-02-23'],
    ['month back from January', 'month', '2026-01-20', -1, '2025-12-01'],
    ['month forward over a year', 'month', '2026-11-30', 14, '2028-01-01'],
    ['month back over two years', 'month', '2026-02-10', -26, '2023-12-01'],
    ['year keeps January 1', 'year', '2026-07-15', 1, '2027-01-01'],
    ['year back', 'year', '2026-01-01', -1, '2025-01-01'],
  ])('stepPeriod: %s', (_, mode, ref, n, want) => {
    expect(stepPeriod(mode, ref, n)).toBe(want);
  });
});

describe('calendarEntries', () => {
  const post = (id, state, at, { channelId = 'c1', groupId = null } = {}) =>
    servicePost(id, channelId, { groupId, state, sendTime: { at, timeZone: 'UTC' } });

  it('places a late UTC post on the next local day east of UTC and leaves out drafts and pure proposals', () => {
    const groups = buildGroups(
      [{ draft: storedDraft({ id: 'd', channelIds: ['c1'], text: '', sendTime: { at: '2026-03-10T10:00:00Z', timeZone: 'UTC' } }), postIds: [] }],
      [
        post('late', 'scheduled', '2026-03-10T23:30:00.000Z'),
        post('early', 'published', '2026-03-11T00:15:00.000Z', { channelId: 'c2' }),
        post('waiting', 'awaiting_approval', '2026-03-10T12:00:00.000Z'),
        post('m1', 'scheduled', '2026-03-10T05:00:00.000Z', { groupId: 'm' }),
        post('m2', 'awaiting_approval', '2026-03-10T05:00:00.000Z', { groupId: 'm' }),
      ],
    );
    const { entries, byDay } = calendarEntries(groups, 'Asia/Tokyo');
    expect(entries.map((e) => [e.item.key, e.local, e.item.state])).toEqual([
      ['group:m', '2026-03-10T14:00:00', 'approval'],
      ['group:late', '2026-03-11T08:30:00', 'scheduled'],
      ['group:early', '2026-03-11T09:15:00', 'published'],
    ]);
    expect([...byDay.keys()]).toEqual(['2026-03-10', '2026-03-11']);
    expect(calendarEntries(groups, 'Asia/Tokyo', 'c2').entries.map((e) => e.item.key)).toEqual(['group:early']);
    expect(calendarEntries(groups, 'UTC').byDay.get('2026-03-10').map((e) => e.item.key)).toEqual(['group:m', 'group:late']);
  });
});

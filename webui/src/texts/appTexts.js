// The desktop text table: one module per area in ./app/, each exporting its German and English
// half. A new area is one module and one line below; the order is the table's order.
import * as nav from './app/nav.js';
import * as foot from './app/foot.js';
import * as state from './app/state.js';
import * as origin from './app/origin.js';
import * as media from './app/media.js';
import * as library from './app/library.js';
import * as viewer from './app/viewer.js';
import * as extras from './app/extras.js';
import * as time from './app/time.js';
import * as compose from './app/compose.js';
import * as preview from './app/preview.js';
import * as detail from './app/detail.js';
import * as calendar from './app/calendar.js';
import * as posts from './app/posts.js';
import * as stats from './app/stats.js';
import * as channels from './app/channels.js';
import * as settings from './app/settings.js';
import * as backup from './app/backup.js';
import * as logo from './app/logo.js';
import * as canva from './app/canva.js';
import * as calendarSync from './app/calendarSync.js';
import * as update from './app/update.js';
import * as common from './app/common.js';

const sections = {
  nav,
  foot,
  state,
  origin,
  media,
  library,
  viewer,
  extras,
  time,
  compose,
  preview,
  detail,
  calendar,
  posts,
  stats,
  channels,
  settings,
  backup,
  logo,
  canva,
  calendarSync,
  update,
  common,
};

const half = (locale) => Object.fromEntries(Object.entries(sections).map(([name, m]) => [name, m[locale]]));

export const appTexts = { de: half('de'), en: half('en') };

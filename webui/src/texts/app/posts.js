// The posts list: filters, picking and deleting several entries, row actions.
import { plural } from '../plural.js';

export const de = {
  title: 'Beiträge',
  sub: 'Alles, was du schreibst, planst und gesendet hast',
  stateFilter: 'Stand',
  filter: {
    all: 'Alle',
    draft: 'Entwürfe',
    approval: 'Wartet auf dein OK',
    scheduled: 'Eingeplant',
    published: 'Erschienen',
    failed: 'Probleme',
  },
  search: 'Suchen, zum Beispiel nach einem Wort im Text',
  searchLabel: 'Suchen',
  originLabel: 'Herkunft',
  allSources: 'Alle Quellen',
  fromMe: 'Von mir',
  channelLabel: 'Kanal',
  pick: 'Auswählen',
  pickDone: 'Fertig',
  pickItem: (title) => `${title} auswählen`,
  // The name of a row's action button: the action and the post it acts on.
  actionFor: (action, title) => `${action}: ${title}`,
  pickSending: 'Wird gerade gesendet',
  pickedCount: (count) => `${count} ausgewählt`,
  pickAll: 'Alle auswählen',
  pickNone: 'Keine auswählen',
  deletePicked: 'Löschen',
  deleteTitle: (count) => (count === 1 ? '1 Eintrag löschen?' : `${count} Einträge löschen?`),
  deleteEffect: {
    draft: (count) => (count === 1 ? '1 Entwurf wird gelöscht.' : `${count} Entwürfe werden gelöscht.`),
    approval: (count) => (count === 1 ? '1 Vorschlag wird gelöscht.' : `${count} Vorschläge werden gelöscht.`),
    scheduled: (count) =>
      count === 1
        ? '1 eingeplanter Beitrag wird nicht gesendet und gelöscht.'
        : `${count} eingeplante Beiträge werden nicht gesendet und gelöscht.`,
    failed: (count) => (count === 1 ? '1 gescheiterter Beitrag wird gelöscht.' : `${count} gescheiterte Beiträge werden gelöscht.`),
    unclear: (count) =>
      count === 1
        ? '1 Beitrag mit offenem Ausgang wird gelöscht; ist er doch erschienen, bleibt er auf der Plattform.'
        : `${count} Beiträge mit offenem Ausgang werden gelöscht; sind sie doch erschienen, bleiben sie auf der Plattform.`,
    published: (count) =>
      count === 1
        ? '1 erschienener Beitrag verschwindet aus velmari, auf der Plattform bleibt er stehen.'
        : `${count} erschienene Beiträge verschwinden aus velmari, auf der Plattform bleiben sie stehen.`,
  },
  deleted: (count) => (count === 1 ? '1 Eintrag gelöscht.' : `${count} Einträge gelöscht.`),
  deletedPartly: (deleted, total) => `${deleted} von ${total} Einträgen gelöscht. Die übrigen stehen noch in der Liste.`,
  action: {
    draft: 'Weiterschreiben',
    approval: 'Ansehen und einplanen',
    scheduled: 'Ändern',
    published: 'Ansehen',
    failed: 'Noch einmal senden',
  },
  noDate: 'Ohne Termin',
  channels: (count) => `${count} ${plural(count, 'Kanal', 'Kanäle')}`,
  noTitle: 'Ohne Text',
  emptyTitle: 'Hier ist gerade nichts.',
  emptyText: 'Schreib einen neuen Beitrag oder lass deine KI einen vorschlagen.',
  unreadable: (count) =>
    count === 1
      ? '1 Entwurf auf diesem Gerät ließ sich nicht lesen und wird nicht angezeigt.'
      : `${count} Entwürfe auf diesem Gerät ließen sich nicht lesen und werden nicht angezeigt.`,
};

export const en = {
  title: 'Posts',
  sub: 'Everything you write, plan and send',
  stateFilter: 'Status',
  filter: {
    all: 'All',
    draft: 'Drafts',
    approval: 'Waiting for your OK',
    scheduled: 'Scheduled',
    published: 'Published',
    failed: 'Problems',
  },
  search: 'Search, for example for a word in the text',
  searchLabel: 'Search',
  originLabel: 'Source',
  allSources: 'All sources',
  fromMe: 'By me',
  channelLabel: 'Channel',
  pick: 'Select',
  pickDone: 'Done',
  pickItem: (title) => `Select ${title}`,
  actionFor: (action, title) => `${action}: ${title}`,
  pickSending: 'Sending right now',
  pickedCount: (count) => `${count} selected`,
  pickAll: 'Select all',
  pickNone: 'Select none',
  deletePicked: 'Delete',
  deleteTitle: (count) => (count === 1 ? 'Delete 1 entry?' : `Delete ${count} entries?`),
  deleteEffect: {
    draft: (count) => (count === 1 ? '1 draft will be deleted.' : `${count} drafts will be deleted.`),
    approval: (count) => (count === 1 ? '1 proposal will be deleted.' : `${count} proposals will be deleted.`),
    scheduled: (count) =>
      count === 1
        ? '1 scheduled post will not be sent and will be deleted.'
        : `${count} scheduled posts will not be sent and will be deleted.`,
    failed: (count) => (count === 1 ? '1 failed post will be deleted.' : `${count} failed posts will be deleted.`),
    unclear: (count) =>
      count === 1
        ? '1 post with an unknown outcome will be deleted; if it did appear, it stays on the platform.'
        : `${count} posts with an unknown outcome will be deleted; if they did appear, they stay on the platform.`,
    published: (count) =>
      count === 1
        ? '1 published post disappears from velmari; it stays on the platform.'
        : `${count} published posts disappear from velmari; they stay on the platform.`,
  },
  deleted: (count) => (count === 1 ? '1 entry deleted.' : `${count} entries deleted.`),
  deletedPartly: (deleted, total) => `${deleted} of ${total} entries deleted. The rest are still in the list.`,
  action: {
    draft: 'Continue writing',
    approval: 'Review and schedule',
    scheduled: 'Edit',
    published: 'View',
    failed: 'Send again',
  },
  noDate: 'No date',
  channels: (count) => `${count} ${plural(count, 'channel', 'channels')}`,
  noTitle: 'No text',
  emptyTitle: 'Nothing here right now.',
  emptyText: 'Write a new post or let your AI suggest one.',
  unreadable: (count) =>
    count === 1
      ? '1 draft on this device could not be read and is not shown.'
      : `${count} drafts on this device could not be read and are not shown.`,
};

// When the posts are next refreshed, and how they are paged in.
//
// The refresh wakes only for something due: a publishing post or sending follow-up (5 s), or a
// scheduled post or follow-up 10 s after its time (30 s once that time has passed); never later
// than an hour, and no sooner than 30 s after a failed reload. Nothing due: no timer at all.

import { nextTask } from './nextTask.js';

export const REFRESH_SOON_MS = 5_000;
export const REFRESH_AFTER_DUE_MS = 10_000;
export const REFRESH_OVERDUE_MS = 30_000;
export const REFRESH_MAX_MS = 3_600_000;
export const REFRESH_AFTER_FAILURE_MS = 30_000;
export const POSTS_PAGE_SIZE = 500;

export function nextRefreshDelay(posts, now, failed) {
  const due = (at) => {
    const delay = Date.parse(at) + REFRESH_AFTER_DUE_MS - now;
    return delay > 0 ? delay : REFRESH_OVERDUE_MS;
  };
  const candidates = [];
  for (const post of posts) {
    if (post.state === 'publishing') candidates.push(REFRESH_SOON_MS);
    else if (post.state === 'scheduled') candidates.push(due(post.sendTime.at));
    else if (post.state === 'published') {
      for (const followUp of post.followUps ?? []) {
        if (followUp.state === 'sending') candidates.push(REFRESH_SOON_MS);
        else if (followUp.state === 'scheduled' && followUp.dueAt) candidates.push(due(followUp.dueAt));
      }
    }
  }
  if (candidates.length === 0) return null;
  const delay = Math.min(Math.min(...candidates), REFRESH_MAX_MS);
  return failed ? Math.max(delay, REFRESH_AFTER_FAILURE_MS) : delay;
}

// The cursor of the page that follows a page starting at `cursor`: its last send time when the
// page is full and that time lies past its start, else null (the paging ends). The same rule
// decides on a page's answer before its check and on the checked posts.
function followingCursor(posts, cursor) {
  if (!Array.isArray(posts) || posts.length < POSTS_PAGE_SIZE) return null;
  const last = posts[posts.length - 1]?.sendTime?.at;
  return typeof last === 'string' && Date.parse(last) > Date.parse(cursor) ? last : null;
}

// Every post from `from` on, in pages of 500. The service answers `from` inclusively in ascending
// send time, so the page that starts at the last send time repeats the posts of that instant; the
// map by id folds them, and a page that does not move past its start ends the paging.
//
// A page's successor is asked as soon as the page's answer is parsed, while that answer is being
// checked, so that the check on the page's thread and the next request's flight overlap. The
// paging takes a page asked ahead only when the checked page ends at the very cursor it was asked
// from; otherwise (and when a check fails, which ends the paging with that failure) the page asked
// ahead is dropped unread.
export async function fetchPostsSince(api, from) {
  const byId = new Map();
  // A dropped page asks nothing after it; what it asked already is dropped with it.
  const drop = (asked) => {
    for (let a = asked; a !== null && !a.dropped; a = a.ahead) a.dropped = true;
  };
  const ask = (cursor) => {
    const asked = { cursor, ahead: null, page: null, dropped: false };
    const received = (answer) => {
      const next = followingCursor(answer?.posts, cursor);
      if (next === null || asked.dropped) return undefined;
      asked.ahead = ask(next);
      asked.ahead.page.catch(() => {}); // dropped, or failed before its turn: told when taken
      // The request is handed to the network a few promise steps later (the read of the session
      // that signs it): the check waits one task, so that the request is out before the check
      // holds the page's thread.
      return nextTask();
    };
    asked.page = api.posts({ from: cursor, limit: POSTS_PAGE_SIZE }, { received });
    return asked;
  };
  let asked = ask(from);
  try {
    for (;;) {
      const page = await asked.page;
      for (const post of page) byId.set(post.id, post);
      const next = followingCursor(page, asked.cursor);
      if (next === null) break;
      const ahead = asked.ahead;
      if (ahead !== null && ahead.cursor === next) {
        asked = ahead;
      } else {
        drop(ahead);
        asked = ask(next);
      }
    }
  } finally {
    drop(asked.ahead);
  }
  return [...byId.values()];
}

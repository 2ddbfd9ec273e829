// When the posts are next refreshed, and how they are paged in.
//
// The refresh wakes only for something due: a publishing post or sending follow-up (5 s), or a
// scheduled post or follow-up 10 s after its time (30 s once that time has passed); never later
// than an hour, and no sooner than 30 s after a failed reload. Nothing due: no timer at all.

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

// Whether the answer of a page, before its check, shows that a further page follows it: it is
// full and its last send time lies past the page's start.
function pageFollows(answer, cursor) {
  const posts = answer?.posts;
  if (!Array.isArray(posts) || posts.length < POSTS_PAGE_SIZE) return false;
  const last = posts[posts.length - 1]?.sendTime?.at;
  return typeof last === 'string' && Date.parse(last) > Date.parse(cursor);
}

// Every post from `from` on, in pages of 500. The service answers `from` inclusively in ascending
// send time, so the page that starts at the last send time repeats the posts of that instant; the
// map by id folds them, and a page that does not move past its start ends the paging.
//
// The pages are asked one after another, each once its predecessor is checked; the read of the
// session for a page (its access token, asked anew for every page) starts as soon as the answer
// before it has come and shows that it follows, so that it runs beside that answer's check
// instead of after it.
export async function fetchPostsSince(api, from) {
  const byId = new Map();
  const readAhead = typeof api.accessToken === 'function';
  let cursor = from;
  let token;
  for (;;) {
    const start = cursor;
    const asked = token;
    token = undefined;
    const received = (answer) => {
      if (!readAhead || !pageFollows(answer, start)) return undefined;
      token = Promise.resolve(api.accessToken());
      token.catch(() => {}); // a read nobody takes (the check failed) is dropped
      // The read reaches the shell a few promise steps later: the check waits one task, so that
      // the read is under way before the check holds the page's thread.
      return new Promise((resolve) => setTimeout(resolve, 0));
    };
    const page = await api.posts({ from: cursor, limit: POSTS_PAGE_SIZE }, { token: asked, received });
    for (const post of page) byId.set(post.id, post);
    if (page.length < POSTS_PAGE_SIZE) break;
    const last = page[page.length - 1].sendTime.at;
    if (!(Date.parse(last) > Date.parse(cursor))) break;
    cursor = last;
  }
  return [...byId.values()];
}

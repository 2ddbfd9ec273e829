// The entries of the posts area, as the shell needs them to open the composer and the detail
// dialog by key: a local draft without service posts ("draft:" and its id), or the service posts of
// one scheduling with their local draft ("group:" and the group id, else the post id).
//
// The posts area's own grouping (states, sorting, actions) replaces this through the spine's
// `groupPosts` port; these keys are the ones it keeps.
export function groupPosts(drafts, posts) {
  const recordOfPost = new Map();
  for (const record of drafts) for (const id of record.postIds) recordOfPost.set(id, record);
  const groups = [];
  const byKey = new Map();
  const listed = new Set();
  for (const post of posts) {
    const key = `group:${post.groupId ?? post.id}`;
    let group = byKey.get(key);
    if (!group) {
      group = { key, record: null, posts: [] };
      byKey.set(key, group);
      groups.push(group);
    }
    group.posts.push(post);
    const record = recordOfPost.get(post.id);
    if (record && group.record === null) {
      group.record = record;
      listed.add(record.draft.id);
    }
  }
  for (const record of drafts) {
    if (!listed.has(record.draft.id)) groups.push({ key: `draft:${record.draft.id}`, record, posts: [] });
  }
  return groups;
}

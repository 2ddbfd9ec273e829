// Whether the update flow's notice shows, for the frames that hold it (the sign-in card and the
// window's top area): while the page's update flow has an update to offer, or is installing one
// or failed to. Until a check found an update, nothing shows.
import { computed, reactive } from 'vue';
import { updateStatus } from './index.js';
import { updateNoticeVisible } from './updateFlow.js';

export const updateNotice = reactive({ shown: computed(() => updateNoticeVisible(updateStatus)) });

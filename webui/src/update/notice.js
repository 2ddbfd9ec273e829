// Whether the update flow's notice shows, for the frames that hold it (the sign-in card and the
// window's top area). The update flow sets `shown` when it has an update to offer; until it runs,
// nothing shows.
import { reactive } from 'vue';

export const updateNotice = reactive({ shown: false });

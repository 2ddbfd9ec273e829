// The release build variant's settings file, chosen by the "velmari-release" export condition (see
// ../settings.js).
import settings from "../../../../config/release.json" with { type: "json" };

export default settings;

// The local build variant's settings file, chosen by the "velmari-local" export condition (see
// ../settings.js).
import settings from "../../../../config/local.json" with { type: "json" };

export default settings;

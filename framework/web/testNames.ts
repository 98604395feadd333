// Names that belong to no application, for the tests of the page half: it
// must work under whatever names the window gives it.
import type { WebNames } from './names';

export const OTHER_NAMES: WebNames = {
  messageHandler: 'orrin',
  beforeClose: '__orrinBeforeClose',
  eventPrefix: 'orrin:',
  linkHandler: '__orrinLinkHandler',
};

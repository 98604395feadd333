/** The maker's contact address, shown on the About tab and used in its mail link. */
export const CONTACT_EMAIL = 'support@kestrix.app';

/** The fixed version text shown on the About tab. */
export const APP_VERSION_TEXT = 'v0.1.0';

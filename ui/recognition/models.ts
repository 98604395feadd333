// The models the user can choose from. Fixed in the program: the settings may
// hold any identifier, but only these carry a label and a price class.

export interface ModelOption {
  /** The identifier sent as the request's `model` and kept in the settings. */
  value: string;
  /** Display name with the price. */
  label: string;
  /** Offered free of charge by the service (this decides the request rate). */
  free: boolean;
}

export const DEFAULT_TEXT_MODEL = 'glm-4.7-flash';
export const DEFAULT_VISION_MODEL = 'glm-4.6v-flash';

/** Models for text taken from PDF files. */
export const TEXT_MODELS: readonly ModelOption[] = Object.freeze(
  [
    { value: 'glm-4.7-flash', label: 'GLM-4.7-Flash（免费）', free: true },
    { value: 'glm-4.7-flashx', label: 'GLM-4.7-FlashX（0.5元/M tokens）', free: false },
    { value: 'glm-4.5-air', label: 'GLM-4.5-Air（0.8元/M tokens）', free: false },
    { value: 'glm-4.7', label: 'GLM-4.7（2元/M tokens）', free: false },
  ].map((m) => Object.freeze(m)),
);

/** Models for image files. */
export const VISION_MODELS: readonly ModelOption[] = Object.freeze(
  [
    { value: 'glm-4.6v-flash', label: 'GLM-4.6V-Flash（免费）', free: true },
    { value: 'glm-4.6v-flashx', label: 'GLM-4.6V-FlashX（0.15元/M tokens）', free: false },
    { value: 'glm-4.6v', label: 'GLM-4.6V（1元/M tokens）', free: false },
  ].map((m) => Object.freeze(m)),
);

/** True when `model` is in `catalogue` and marked free; unknown models are not free. */
export function isFreeModel(catalogue: readonly ModelOption[], model: string): boolean {
  return catalogue.some((m) => m.value === model && m.free);
}

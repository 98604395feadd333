// Native file dialogs. open() answers the picked paths, or null on cancel.
import { callService } from './bridge';

export interface DialogFilter {
  name: string;
  extensions: string[];
}
export interface OpenDialogOptions {
  multiple?: boolean;
  title?: string;
  filters?: DialogFilter[];
  directory?: boolean;
}
export async function open(options: OpenDialogOptions = {}): Promise<string[] | null> {
  const answer = await callService<string[] | string | null>('dialog', 'open', {
    multiple: options.multiple ?? false,
    directory: options.directory ?? false,
    title: options.title ?? null,
    filters: options.filters ?? [],
  });
  if (answer === null || answer === undefined) return null;
  return Array.isArray(answer) ? answer : [answer];
}

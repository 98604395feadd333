// Native file dialogs. open() answers the picked paths, or null on cancel.
export interface DialogFilter {
  name: string;
  extensions: string[];
}
export interface OpenDialogOptions {
  multiple?: boolean;
  title?: string;
  filters?: DialogFilter[];
}
export function open(_options: OpenDialogOptions = {}): Promise<string[] | null> {
  throw new Error('dialog service not wired yet');
}

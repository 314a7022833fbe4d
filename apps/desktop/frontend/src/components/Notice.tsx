export interface NoticeProps {
  tone: 'warn';
  text: string;
}

/** One line across the top of the window; it has no buttons and stays while its cause does. */
export function Notice({ tone, text }: NoticeProps) {
  return (
    <div class={`notice notice-${tone}`} role="status" aria-live="polite">
      <span class="notice-text">{text}</span>
    </div>
  );
}

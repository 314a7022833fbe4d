export interface Field {
  label: string;
  value: string | null | undefined;
  mono?: boolean;
}

export interface SectionProps {
  title: string;
  fields: Field[];
  ruleBefore?: boolean;
}

/**
 * A titled group of label/value rows. Fields without a value are left out,
 * and so is the whole section when none is left: an empty row would read as
 * a value of zero rather than as one nobody reported.
 */
export function Section({ title, fields, ruleBefore }: SectionProps) {
  const shown = fields.filter((field) => field.value);
  if (shown.length === 0) return null;
  return (
    <>
      {ruleBefore && <hr />}
      <section class="pane-section" aria-label={title}>
        <h3 class="subheading">{title}</h3>
        <dl class="fields">
          {shown.map((field) => (
            <div class="field" key={field.label}>
              <dt class="field-label">{field.label}</dt>
              <dd class={field.mono ? 'field-value mono' : 'field-value'}>{field.value}</dd>
            </div>
          ))}
        </dl>
      </section>
    </>
  );
}

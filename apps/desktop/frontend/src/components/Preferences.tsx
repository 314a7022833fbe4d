import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { copyText, diagnostics, errorText, setProfile, setRegion } from '../api';
import { asText, HOME_LOOKUP_LABEL, profileChoiceText } from '../diagnosticsText';
import { signedAs } from '../signedAs';
import { stamp } from '../stamp';
import type { FileCheck, Report, Result } from '../types';
import { AutostartRow } from './AutostartRow';

/** Suggestions only: any region-shaped text is accepted, since new regions appear without a new build. */
export const REGION_SUGGESTIONS = ['us-east-2', 'us-west-2', 'ljnyc'];

function nonEmpty(list: readonly string[] | null | undefined): list is readonly string[] {
  return !!list && list.length > 0;
}

function Row({ label, value, mono = true }: { label: string; value: string; mono?: boolean }) {
  return (
    <div class="pref-row">
      <span class="pref-label">{label}</span>
      <span class={mono ? 'pref-value mono' : 'pref-value'}>{value}</span>
    </div>
  );
}

function ErrorBox({ children }: { children: ComponentChildren }) {
  return <div class="error-box">{children}</div>;
}

function FileRow({ label, file }: { label: string; file: FileCheck }) {
  const modified = file.exists ? stamp(file.modifiedAt) : null;
  let verdict = <span class="verdict-bad">not found</span>;
  if (file.exists) {
    verdict = file.readable ? (
      <span class="verdict-good">found and readable</span>
    ) : (
      <span class="verdict-bad">found but not readable</span>
    );
  }
  return (
    <div class="file-block">
      <div class="file-head">
        <strong>{label}</strong> {verdict}
      </div>
      <div class="pref-value mono">{file.path}</div>
      {/* The expansion reads HOME, so it is the suspect when a path points somewhere unexpected. */}
      {file.template && file.template !== file.path && <div class="note mono">from {file.template}</div>}
      {file.problem && <ErrorBox>{file.problem}</ErrorBox>}
      {modified && (
        <div class="note">
          {file.size} bytes, last written {modified}
        </div>
      )}
    </div>
  );
}

function PrefSection({ title, children }: { title: string; children: ComponentChildren }) {
  return (
    <section class="pref-section" aria-label={title}>
      <h2 class="section-title">{title}</h2>
      {children}
    </section>
  );
}

/** Shown when the backend answers a read or a save without a report. */
export const NO_REPORT = 'the app sent back no report.';

export interface PreferencesProps {
  onClose(): void;
  /** Where the body scrolls to once the first report has drawn. */
  initialScroll?: number;
  /** The first report has drawn and the body scrolled to initialScroll. */
  onInitialScroll?(): void;
  /** The region typed and not saved before the page was loaded again; asked at the first report. */
  initialDraft?(): string | null;
  /** The region input's text while it differs from the saved region, else null. */
  onDraftChange?(draft: string | null): void;
}

/**
 * What the application sees (paths, files, where each setting came from,
 * the last failures) and the two settings that change it. Every row shows
 * what the backend measured; nothing is computed from what the page expects.
 */
export function Preferences({ onClose, initialScroll = 0, onInitialScroll, initialDraft, onDraftChange }: PreferencesProps) {
  const [report, setReport] = useState<Report | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [draft, setDraft] = useState('');
  // Calls in flight. Enter may save while another call runs, so a count keeps
  // the controls disabled until the last of them has answered.
  const [inFlight, setInFlight] = useState(0);
  const [copied, setCopied] = useState(false);
  const busy = inFlight > 0;

  const dirty = report !== null && draft.trim() !== report.region.preference;

  // A draft from before the page was loaded again goes into the input with
  // the first report, as the user left it.
  const draftToRestore = useRef(initialDraft);

  // Every answer is applied whole, so the view never shows a region it did
  // not just read and the input cannot keep another profile's value.
  function apply(result: Result) {
    setReport(result.report);
    setSaveError(result.error ? result.error : null);
    const restored = draftToRestore.current?.() ?? null;
    draftToRestore.current = undefined;
    setDraft(restored ?? result.report.region.preference);
    setFailure(null);
  }

  const reportDraft = useRef(onDraftChange);
  reportDraft.current = onDraftChange;
  useEffect(() => {
    if (report) reportDraft.current?.(dirty ? draft : null);
  }, [report, draft, dirty]);

  async function run(request: () => Promise<Result | null>) {
    setInFlight((n) => n + 1);
    try {
      const result = await request();
      // A null answer has no report to show; say so in words rather than
      // let the view fail on it.
      if (!result?.report) setFailure(NO_REPORT);
      else apply(result);
    } catch (reason) {
      setFailure(errorText(reason));
    } finally {
      setInFlight((n) => n - 1);
    }
  }

  const load = () => run(diagnostics);
  const save = (region: string) => run(() => setRegion(region));
  const chooseProfile = (name: string) => run(() => setProfile(name));

  async function copy() {
    if (!report) return;
    try {
      await copyText(asText(report));
      setCopied(true);
    } catch {
      // Every value on the view is selectable, so a failed copy costs a drag,
      // not the information.
      setCopied(false);
    }
  }

  const body = useRef<HTMLDivElement>(null);
  const startAt = useRef<number | null>(initialScroll);
  useEffect(() => {
    if (!report || startAt.current === null) return;
    if (body.current && startAt.current > 0) body.current.scrollTop = startAt.current;
    startAt.current = null;
    onInitialScroll?.();
  }, [report]);

  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;
  useEffect(() => {
    void load();
    // The view covers the whole window; someone who opened it from the tray
    // has no other obvious way back.
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape' || event.key === 'Esc') onCloseRef.current();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  return (
    <div class="prefs" role="dialog" aria-label="Preferences">
      <header class="header">
        <div class="header-text">
          <h1 class="title">Preferences</h1>
          <p class="muted-line">What this app is reading, and where it is reading it from.</p>
        </div>
        <div class="header-buttons">
          <button type="button" onClick={onClose}>
            Close
          </button>
        </div>
      </header>
      <div class="prefs-body" ref={body}>
        {failure !== null && <ErrorBox>Preferences could not be read: {failure}</ErrorBox>}
        {/* Until a report has been read the report's own action row is not
            there, so a failed first read gets its own way to try again. */}
        {!report && failure !== null && (
          <div class="action-row">
            <button type="button" class="quiet" disabled={busy} onClick={load}>
              Refresh
            </button>
          </div>
        )}
        {report && (
          <ReportView
            report={report}
            draft={draft}
            dirty={dirty}
            busy={busy}
            copied={copied}
            saveError={saveError}
            onDraft={setDraft}
            onSave={save}
            onChooseProfile={chooseProfile}
            onCopy={copy}
            onRefresh={load}
          />
        )}
      </div>
    </div>
  );
}

interface ReportViewProps {
  report: Report;
  draft: string;
  dirty: boolean;
  busy: boolean;
  copied: boolean;
  saveError: string | null;
  onDraft(text: string): void;
  onSave(region: string): void;
  onChooseProfile(name: string): void;
  onCopy(): void;
  onRefresh(): void;
}

function ReportView(props: ReportViewProps) {
  const { report, draft, dirty, busy, copied, saveError } = props;
  const { profiles, region } = report;
  const inUseListed = profiles.available.some((p) => p.name === profiles.name && p.configured);
  const generated = stamp(report.generatedAt);

  return (
    <>
      <PrefSection title="Profile">
        <p class="intro">
          The fernhollow CLI profile this app signs as. Each profile keeps its own region, so switching restores the
          one you last used with it.
        </p>
        <div class="controls">
          <label for="pref-profile">Profile</label>
          <select
            id="pref-profile"
            value={profiles.name}
            disabled={busy}
            onChange={(event) => props.onChooseProfile((event.currentTarget as HTMLSelectElement).value)}
          >
            {profiles.available.map((profile) => (
              <option key={profile.name} value={profile.name}>
                {profileChoiceText(profile)}
              </option>
            ))}
          </select>
          <button
            type="button"
            class="quiet"
            title="Forget the profile chosen here and follow the fernhollow CLI"
            disabled={busy || !profiles.preference}
            onClick={() => props.onChooseProfile('')}
          >
            Follow the CLI
          </button>
        </div>
        <Row label="In use" value={profiles.name} />
        <Row label="Decided by" value={profiles.sourceLabel} mono={false} />
        <Row label="Signed as" value={signedAs(report)} />
        <Row label="Saved here" value={profiles.preference || 'not set'} />
        <Row label="FERNHOLLOW_PROFILE" value={profiles.env || 'not set'} />
        <Row label="Built-in default" value={profiles.default} />
        {nonEmpty(profiles.overridden) && (
          <p class="note">Overridden by the profile above: {profiles.overridden.join(', ')}.</p>
        )}
        {!inUseListed && (
          <p class="note">
            The fernhollow CLI settings file does not list {profiles.name}, so this profile has no region of its own.
          </p>
        )}
      </PrefSection>

      <PrefSection title="Region">
        <p class="intro">
          The region this app signs its requests for. Set it here when the app cannot pick it up from the fernhollow
          CLI. It is remembered for the {region.profileName} profile only.
        </p>
        <div class="controls">
          <label for="pref-region">Region</label>
          <input
            id="pref-region"
            class="region-input mono"
            type="text"
            value={draft}
            placeholder={region.region}
            list="region-suggestions"
            spellcheck={false}
            autocomplete="off"
            autocapitalize="off"
            onInput={(event) => props.onDraft((event.currentTarget as HTMLInputElement).value)}
            onKeyDown={(event) => {
              if (event.key === 'Enter' && dirty) {
                event.preventDefault();
                props.onSave(draft);
              }
            }}
          />
          <datalist id="region-suggestions">
            {REGION_SUGGESTIONS.map((suggestion) => (
              <option key={suggestion} value={suggestion} />
            ))}
          </datalist>
          <button type="button" disabled={busy || !dirty} onClick={() => props.onSave(draft)}>
            Save
          </button>
          <button
            type="button"
            class="quiet"
            title="Clear the saved region and use the fernhollow CLI profile"
            disabled={busy || !region.preference}
            onClick={() => props.onSave('')}
          >
            Use the CLI profile
          </button>
        </div>
        {saveError !== null && <ErrorBox>{saveError}</ErrorBox>}
        <Row label="In use" value={region.region} />
        <Row label="Decided by" value={region.sourceLabel} mono={false} />
        <Row label="Signed for" value={report.connectedRegion || 'no request made yet'} />
        <Row label="Saved here" value={region.preference || 'not set'} />
        <Row label="FERNHOLLOW_REGION" value={region.env || 'not set'} />
        <Row label="CLI profile" value={region.profile || 'not set'} />
        <Row label="Built-in default" value={region.default} />
        {/* Keeps a profile switch from looking like lost data. */}
        <Row label="For profile" value={region.profileName} />
        {nonEmpty(region.overridden) && (
          <p class="note">Overridden by the region above: {region.overridden.join(', ')}.</p>
        )}
        {report.profileRegionProblem && (
          <ErrorBox>The CLI settings file could not be read: {report.profileRegionProblem}</ErrorBox>
        )}
      </PrefSection>

      <PrefSection title="Credentials">
        <p class="intro">
          This app signs as whoever ran fernhollow last. It reads the profile below, and never shows what is inside
          it.
        </p>
        <Row label="Profile" value={report.profile} />
        <Row label="Profile from" value={report.profileSource} mono={false} />
        <FileRow label="Credentials" file={report.credentials} />
        <FileRow label="CLI settings" file={report.settings} />
      </PrefSection>

      <PrefSection title="Home directory">
        <p class="intro">
          Both readings are shown because they can differ, and because the value itself is the finding. The
          credentials path above is built from the HOME variable.
        </p>
        <Row label={HOME_LOOKUP_LABEL} value={report.homeDirError || report.homeDir} />
        <Row label="HOME variable" value={report.homeEnvSet ? report.homeEnv : 'not set'} />
        <Row label="They agree" value={report.homeAgrees ? 'yes' : 'no'} mono={false} />
      </PrefSection>

      <PrefSection title="This app">
        <AutostartRow />
        <Row label="Version" value={report.appVersion} />
        <Row label="Platform" value={`${report.os} ${report.arch}`} />
        <Row label="Running from" value={report.executableError || report.executable} />
        {report.translocated && (
          <div class="advice-box">
            <strong>Updates disabled.</strong> Fernhollow is running from a temporary read-only copy. Move it to your
            Applications folder and open it from there.
          </div>
        )}
        <FileRow label="Preferences" file={report.preferences} />
        {report.preferencesProblem && <ErrorBox>{report.preferencesProblem}</ErrorBox>}
        {report.preferencesLocationProblem && (
          <ErrorBox>Preferences cannot be saved on this computer: {report.preferencesLocationProblem}</ErrorBox>
        )}
      </PrefSection>

      <PrefSection title="Last errors">
        {!report.fleetError && !report.issuesError ? (
          <p class="intro">Nothing has failed since the app started.</p>
        ) : (
          <>
            {report.fleetError && (
              <div class="error-block">
                <div class="error-heading">
                  <strong>Machines</strong>
                  {stamp(report.fleetErrorAt) && ` at ${stamp(report.fleetErrorAt)}`}
                </div>
                <div class="verbatim">{report.fleetError}</div>
              </div>
            )}
            {report.issuesError && (
              <div class="error-block">
                <div class="error-heading">
                  <strong>Issue feed</strong>
                </div>
                <div class="verbatim">{report.issuesError}</div>
              </div>
            )}
          </>
        )}
      </PrefSection>

      <div class="action-row">
        <button type="button" onClick={props.onCopy}>
          {copied ? 'Copied' : 'Copy diagnostics'}
        </button>
        <button type="button" class="quiet" disabled={busy} onClick={props.onRefresh}>
          Refresh
        </button>
        {generated && <span class="note-inline">Read {generated}</span>}
      </div>
    </>
  );
}

// "Baixar referência da liga": the league's leaderboard of a lap's track and car, from the site
// the overlay sends laps to; the lap picked there becomes the overlay's reference, as "Usar como
// referência" makes a library lap one.
import { api } from './api.js';
import { formatDate, formatLapTime } from './format.js';
import { clear, h, modal, safeHttpUrl, toast } from './ui.js';

function leaderboardTable(laps, pick) {
  return h('table', { className: 'league-laps' },
    h('thead', {}, h('tr', {},
      h('th', { className: 'num' }, '#'), h('th', {}, 'Piloto'),
      h('th', { className: 'num' }, 'Tempo'), h('th', {}, 'Data'), h('th', {}))),
    h('tbody', {}, laps.map((lap, i) => {
      const page = safeHttpUrl(lap.url);
      return h('tr', { className: 'league-lap', dataset: { leagueLap: String(lap.id) } },
        h('td', { className: 'num muted' }, `${i + 1}º`),
        h('td', {}, page ? h('a', { href: page, target: '_blank', rel: 'noopener noreferrer' }, lap.pilot) : lap.pilot),
        h('td', { className: 'num' }, formatLapTime(lap.lap_time_s)),
        h('td', { className: 'muted' }, formatDate(lap.created_at)),
        h('td', { className: 'num' }, h('button', {
          className: 'btn btn-primary btn-small', type: 'button', dataset: { action: 'use-league-lap' },
          title: `Baixa esta volta do site e a grava como referência para o overlay.`,
          onclick: (e) => pick(lap, e.currentTarget),
        }, 'Usar esta')));
    })));
}

// The dialog: loads the leaderboard, and writes the lap picked. `onWritten` runs after a write.
function openLeague(track, car, onWritten) {
  return modal(`Referência da liga · ${track || '—'} · ${car || '—'}`, (close) => {
    const body = h('div', { className: 'league-body' },
      h('p', { className: 'modal-text muted' }, 'Consultando o site da liga…'));
    const note = (text, kind) => h('p', { className: `modal-text league-${kind}`, role: kind === 'error' ? 'alert' : null }, text);
    const pick = async (lap, button) => {
      for (const b of body.querySelectorAll('button')) b.disabled = true;
      button.textContent = 'Baixando…';
      try {
        await api.leagueReference(lap.id, track, car);
        toast(`Referência de ${track || '—'} · ${car || '—'}: a volta de ${lap.pilot} (${formatLapTime(lap.lap_time_s)}) da liga.`);
        if (onWritten) onWritten(lap);
        close(lap);
      } catch (error) {
        for (const b of body.querySelectorAll('button')) b.disabled = false;
        button.textContent = 'Usar esta';
        const old = body.querySelector('.league-error');
        if (old) old.remove();
        body.prepend(note(error.message, 'error'));
      }
    };
    api.leagueLeaderboard(track, car).then((board) => {
      clear(body);
      if (!board.laps.length) {
        body.append(note('Nenhuma volta desta pista e carro na liga ainda.', 'empty'));
        return;
      }
      body.append(
        h('p', { className: 'modal-text' },
          'Escolha a volta contra a qual o overlay vai correr na próxima sessão (a mais rápida primeiro).'),
        leaderboardTable(board.laps, pick),
        h('p', { className: 'muted league-site' }, `Site da liga: ${board.site}`));
    }).catch((error) => {
      clear(body);
      body.append(note(error.message, 'error'));
    });
    return h('div', {}, body,
      h('div', { className: 'modal-actions' },
        h('button', { className: 'btn btn-ghost', type: 'button', onclick: () => close(null) }, 'Fechar')));
  });
}

// The lap view's button for the lap's track and car.
export function leagueReferenceButton(track, car, onWritten) {
  return h('button', {
    className: 'btn btn-ghost', type: 'button', dataset: { action: 'league-reference' },
    title: `Escolhe na classificação da liga uma volta de ${track || '—'} · ${car || '—'} como referência do overlay.`,
    onclick: () => openLeague(track, car, onWritten),
  }, 'Baixar referência da liga');
}

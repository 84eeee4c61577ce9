export function App() {
  return <div class="h-full bg-surface text-text-primary">Dravelin</div>;
}

import { describe, expect, it } from 'vitest';
import { render, screen, fireEvent } from '@testing-library/react';
import MainLayout, { MENU_ITEMS } from './MainLayout';

describe('MainLayout', () => {
  it('lists the seven pages in menu order and opens on the upload page', () => {
    render(<MainLayout />);
    const labels = screen.getAllByRole('menuitem').map((el) => el.textContent);
    expect(labels).toEqual(MENU_ITEMS.map((m) => m.label));
    expect(screen.getByTestId('page-content').getAttribute('data-page')).toBe('invoice');
  });

  it('switches the content to the clicked page', () => {
    render(<MainLayout />);
    fireEvent.click(screen.getByText('增值税管理'));
    expect(screen.getByTestId('page-content').getAttribute('data-page')).toBe('vat');
  });
});
